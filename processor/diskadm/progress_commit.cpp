/*
 * Keeps the current progress state, numbers its changes and tells listeners of them. A new state
 * comes in through SetProgressState, also from ShowProgress, and the fields that differ are stored
 * with the id of that change. A caller that polls hands GetProgressState the last id it saw and
 * gets the newer fields. SetProgressState holds the Section for the whole update, the listeners'
 * turn included.
 */
#include "processor/diskadm/progress_commit.h"

#include <algorithm>
#include <ctime>

namespace Processor {

namespace {

using State = ProgressCommitImpl::State;

// One field of the state: its flag bit, whether two states differ in it, and
// how it is copied.
struct field {
    std::uint32_t bit;
    bool (*differs)(const State& a, const State& b);
    void (*copy)(State& to, const State& from);
};

template <auto Member>
constexpr field Field(std::uint32_t bit) {
    // The member is a template argument, so the lambdas capture nothing and convert to plain
    // function pointers.
    return {bit, [](const State& a, const State& b) { return !(a.*Member == b.*Member); },
            [](State& to, const State& from) { to.*Member = from.*Member; }};
}

// In the order in which a change is stored. The elapsed time is never stored:
// it is worked out when asked for.
constexpr field kFields[] = {
    Field<&State::full_size>(State::FULL_SIZE),
    Field<&State::full_progress>(State::FULL_PROGRESS),
    Field<&State::operation_text>(State::OPERATION_TEXT),
    Field<&State::text_2000>(State::TEXT_2000),
    Field<&State::operation_duration>(State::OPERATION_DURATION),
    Field<&State::operation_progress>(State::OPERATION_PROGRESS),
    Field<&State::operation_label>(State::OPERATION_LABEL),
    Field<&State::byte_40>(State::BYTE_40),
    Field<&State::start_time>(State::START_TIME),
    Field<&State::operation_state>(State::OPERATION_STATE),
    Field<&State::mode>(State::MODE),
    Field<&State::text_200>(State::TEXT_200),
    Field<&State::value_800>(State::VALUE_800),
};

}  // namespace

ProgressCommitImpl::ProgressCommitImpl() : messenger_(this) {}

const MetaClass* ProgressCommitImpl::GetInterfaceClass() const {
    return ProgressCommit::GetMetaClass();
}

// Asked for its messenger, a progress commit answers with the messenger it
// passes questions to, so that one query finds whoever answers them.
QueryResult ProgressCommitImpl::_QueryInterface(iface_id id) const {
    if (id == Messenger::kInterfaceId) {
        const AutoRef<Messenger> messenger = GetMessenger();
        return query_cast<Messenger>(messenger);
    }
    return QueryBases<ProgressCommit, Progress>(this, id);
}

// The flags say on entry which fields are wanted and on return which were filled. With NEWER_ONLY
// and a state_id of 4, a progress changed at id 5 is copied, a text changed at 3 loses its flag,
// and state_id becomes 5. Without NEWER_ONLY the wanted fields are copied even when the answer is
// false, which then means that none has a change id yet.
bool ProgressCommitImpl::GetProgressState(State& state) {
    const Section hold(this);
    const bool newer_only = (state.flags & State::NEWER_ONLY) != 0;
    const std::uint32_t seen = state.state_id;
    std::uint32_t newest = 0;
    for (const field& f : kFields) {
        if ((state.flags & f.bit) == 0)
            continue;
        const auto found = change_ids_.find(f.bit);
        const std::uint32_t id = found == change_ids_.end() ? 0 : found->second;
        if (!newer_only || id > seen) {
            f.copy(state, current_);
            newest = std::max(newest, id);
        } else {
            state.flags &= ~f.bit;
        }
    }
    if ((state.flags & State::ELAPSED_TIME) != 0) {
        // FULL_PROGRESS is tested after the loop, so a newer-only call gets the elapsed time just
        // when the progress itself is newer. A clock set back gives 0 instead of a wrapped
        // difference.
        if ((state.flags & State::FULL_PROGRESS) != 0 && current_.start_time != 0) {
            const auto now = static_cast<std::uint64_t>(std::time(nullptr));
            state.elapsed_time = now > current_.start_time ? now - current_.start_time : 0;
        } else {
            state.flags &= ~State::ELAPSED_TIME;
        }
    }
    if (newest != 0)
        state.state_id = newest;
    return newest != 0;
}

void ProgressCommitImpl::SetProgressState(const State& state) {
    const Section hold(this);
    if (busy_)
        return;  // set by a listener while it is being told: dropped
    busy_ = true;
    // Clears busy_ on every way out, an exception from a listener included; otherwise later states
    // would be dropped.
    struct not_busy {
        bool& busy;
        ~not_busy() { busy = false; }
    } const done{busy_};
    _UpdateProgressState(state, true);
}

void ProgressCommitImpl::_UpdateProgressState(const State& state, bool notify) {
    const State told = state;
    bool changed = false;
    for (const field& f : kFields) {
        if ((state.flags & f.bit) != 0 && f.differs(current_, state)) {
            f.copy(current_, state);
            // Fields changed by one call share an id: with next_id_ at 5 each gets 5, the counter
            // goes to 6, and GetCurrentStateId answers 5.
            change_ids_[f.bit] = next_id_;
            changed = true;
        }
    }
    if (changed || next_id_ <= 1) {
        // The id moves on before the listeners hear of the change, so that
        // GetCurrentStateId tells them its id.
        ++next_id_;
        if (notify)
            OnStateChanged(told);
    }
    // With the counter back at its start, the next state is announced even if it changes nothing.
    if (IsStateFinished(state.operation_state))
        next_id_ = 1;
}

std::uint32_t ProgressCommitImpl::GetCurrentStateId() const {
    const Section hold(this);
    return next_id_ - 1;
}

AutoRef<Messenger> ProgressCommitImpl::GetMessenger() const {
    const Section hold(this);
    return messenger_.GetResultRef();
}

void ProgressCommitImpl::SetMessenger(Messenger* messenger) {
    const Section hold(this);
    messenger_.Reset(messenger);
}

std::uint32_t ProgressCommitImpl::ShowMessage(const Messenger::ShowMessageParams& params) {
    // GetMessenger gives up its Section on return, so this call does not hold it while the
    // question is open; the reference keeps the messenger alive meanwhile.
    const AutoRef<Messenger> messenger = GetMessenger();
    if (messenger == nullptr)
        return 0;
    return messenger->ShowMessage(params);
}

bool ProgressCommitImpl::ShowProgress(const Progress::Params& params) {
    State state;
    if ((params.flags & Progress::Params::HAS_TEXT) != 0) {
        state.flags = State::OPERATION_LABEL | State::MODE;
        state.mode = ProgressHandler::Mode(2);
        state.operation_label = params.text;
    }
    if ((params.flags & Progress::Params::HAS_PERCENTAGE) != 0) {
        // Duration and progress go in one state: 42 percent is stored as 42 of 100, and
        // OperationProgress, which holds back a progress without a duration, lets it through.
        state.flags |= State::OPERATION_DURATION | State::OPERATION_PROGRESS;
        state.operation_duration = 100;
        state.operation_progress = params.percentage;
    }
    SetProgressState(state);
    // True even when the state was dropped because a listener was being told.
    return true;
}

}  // namespace Processor
