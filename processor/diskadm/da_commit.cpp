/*
 * Carries a disk commit from preparation to its end and turns the disk kit's callbacks into
 * progress states and logged events. Prepare starts the pending operation list and puts the commit
 * on the callback stack if that is empty; the kit's events then advance the list and are reported
 * as shares of its total duration; Done cleans the list and takes the commit off again. Cancel may
 * come in between and is seen through a state bit and a RunCancel flag that can be shared with the
 * caller. The delegator at the end passes the same interface on to another commit and has fixed
 * answers for when there is none.
 */
#include "processor/diskadm/da_commit.h"

#include "common/event_log.h"
#include "da_api/kit_texts.h"
#include "processor/diskadm/da_commit_codes.h"
#include "da_api/pending_operations.h"
#include "processor/format/form_msi.h"
#include "processor/format/message.h"

namespace DaProcessor {

using Processor::AutoRef;
using State = Processor::ProgressHandler::_tagProgressState;

namespace {

using namespace da_commit_codes;

// The operation state while the kit carries out its pending operations.
constexpr std::uint32_t kStateRunning = 2;

// Progress is shown in kModeSteps when an operation starts and while a partition is checked or
// locked, and in kModeWhole for resizer progress, the final synchronization and the return from a
// finished check.
const Processor::ProgressMode kModeSteps{1};
const Processor::ProgressMode kModeWhole{2};

constexpr char16_t TEXT_OP_SYNC[] = u"Synchronizing with the operating system...";
constexpr char16_t TEXT_PROGRESS_COMMIT_CURRENT[] = u"Current operation progress:";
constexpr char16_t TEXT_ERROR_INFO_OPERATION_STARTED[] = u"Pending operation {0} started: \"{1}\"";
constexpr char16_t TEXT_ANALYZING_PARTITIONS[] = u"Analyzing partition {0}...";
constexpr char16_t TEXT_LOCK_PARTITIONS[] = u"Locking partition {0}...";

Processor::String PartitionText(unsigned partition) {
    Processor::String text;
    GetPartitionString(text, partition);
    return text;
}

}  // namespace

// Without a caller's RunCancel the commit makes one. owns_cancel_ remembers which case it is,
// because _Prepare may lower only a flag made here.
CommitImpl::CommitImpl(RunCancel* cancel)
    : cancel_(cancel != nullptr ? cancel : new RunCancel), owns_cancel_(cancel == nullptr) {}

const Processor::MetaClass* CommitImpl::GetInterfaceClass() const {
    return Commit::GetMetaClass();
}

// The callback side first, then the DA commit, then the progress commit.
QueryResult CommitImpl::_QueryInterface(Processor::iface_id id) const {
    if (QueryResult answer = CallbackDelegator::_QueryInterface(id))
        return answer;
    if (QueryResult answer = Commit::_QueryInterface(id))
        return answer;
    return Processor::CommitImpl::_QueryInterface(id);
}

std::uint32_t CommitImpl::Prepare(bool backup) {
    // When the calls go on to a receiver that is itself a commit, that one prepares in place of
    // this one: no list is started, nothing is attached and no state is reset here.
    if (const AutoRef<CallbackHandler> handler = GetCallbackHandler()) {
        if (const AutoRef<Commit> outer = Processor::interface_cast<Commit>(handler))
            return outer->Prepare(backup);
    }
    // The engine's property lock comes before the commit's own section, here and in Done. Taking
    // them the other way round in one place could leave two threads waiting for each other.
    const PropertyLock engine;
    const Section hold(this);
    PendingOperationList::Startup(0, backup);
    const AutoRef<CallbackController> router = GetCallbackController(true);
    // A receiver already on this thread's stack stays on top and keeps getting the callbacks. The
    // commit attaches itself only to an empty stack and notes it in STATE_SELF_ATTACHED, so that a
    // later detach matches this attach. If _Prepare then fails, nothing is undone here; Done does
    // that.
    if (router == nullptr || router->IsEmpty()) {
        Attach();
        state_.fetch_or(STATE_SELF_ATTACHED);
    }
    return _Prepare() ? PREPARED : PREPARE_FAILED;
}

// The base prepares first. If it refuses, the cancel state and the DA error of the previous run
// stay as they were.
bool CommitImpl::_Prepare() {
    if (!Processor::CommitImpl::Prepare())
        return false;
    state_.fetch_and(~std::uint32_t{STATE_CANCELLED});
    // A flag of its own belongs to this run; an operation's flag is the
    // operation's to lower.
    if (owns_cancel_)
        cancel_->flag.Clear();
    da_error_ = 0;
    return true;
}

// Takes back what Prepare set up, in the same lock order. If Cancel has already detached the
// commit, the detach here does nothing.
void CommitImpl::Done() {
    const PropertyLock engine;
    const Section hold(this);
    Processor::CommitImpl::Done();
    PendingOperationList::Cleanup();
    DetachIfSelfAttached();
}

// The handlers are told after the commit's lock is left: one that uses the
// property interface must not wait for the engine's lock while the working
// thread, which holds it, waits for the commit's.
void CommitImpl::Cancel() {
    {
        // The flag tells whoever shares the RunCancel, the bit marks this commit. Detaching also
        // works when Cancel comes from another thread, since the router then looks for the entry
        // on the other stacks.
        const Section hold(this);
        cancel_->flag.Raise();
        state_.fetch_or(STATE_CANCELLED);
        DetachIfSelfAttached();
    }
    Processor::CommitImpl::Cancel();
}

// Only what the commit attached itself comes off, once.
void CommitImpl::DetachIfSelfAttached() {
    // fetch_and returns the bits as they were before clearing, so when Done and Cancel both get
    // here just one of them finds the bit set and detaches.
    if ((state_.fetch_and(~std::uint32_t{STATE_SELF_ATTACHED}) & STATE_SELF_ATTACHED) != 0)
        Detach();
}

// Either source is enough. An operation's flag raised before Prepare still counts afterwards,
// because _Prepare clears the bit but not a flag it doesn't own.
bool CommitImpl::IsCanceled() const {
    const Section hold(this);
    return (state_ & STATE_CANCELLED) != 0 || cancel_->flag.IsRaised();
}

std::uint64_t CommitImpl::GetDaError() const {
    return da_error_;
}

void CommitImpl::SetDaError(std::uint64_t code) {
    da_error_ = code;
}

// Cancellation outranks an error: a cancelled run with a nonzero DA error still ends as
// DONE_CANCELLED.
std::uint32_t CommitImpl::_GetDoneState() {
    if (IsCanceled())
        return DONE_CANCELLED;
    return GetDaError() != 0 ? DONE_DA_ERROR : DONE_FINISHED;
}

// The current pending operation's share of the run advances with it; a
// total of 0 counts as its whole share.
void CommitImpl::OnDaResizerProgress(abs_sector done, abs_sector total) {
    State state;
    state.SwitchToMode(kModeWhole);
    state.SetOperationDuration(total);
    state.SetOperationProgress(done);
    const std::uint64_t share = PendingOperationList::GetCurrentDuration();
    // Multiplying in 64 bits before dividing keeps the fraction. With 30 before, a share of 20 and
    // 50 of 200 sectors done, part is 50 * 20 / 200 = 5 and the full progress 35; dividing first
    // would give 0 until the end.
    const std::uint64_t part = total == 0 ? share : std::uint64_t{done} * share / total;
    state.SetFullProgress(PendingOperationList::GetBeforeDuration() +
                          static_cast<std::uint32_t>(part));
    SetProgressState(state);
}

void CommitImpl::OnDaCommit(da_property operation) {
    State state;
    // full_size and operation_state are written as plain fields below, so their flags are raised
    // by hand.
    state.flags |= State::FULL_SIZE | State::OPERATION_STATE;
    state.operation_state = kStateRunning;
    state.SetOperationLabel(Processor::String(TEXT_PROGRESS_COMMIT_CURRENT));
    state.SetOperationProgress(0);
    if (operation == DAP_COMMIT) {
        // The kit brings the committed disks and the system together: the
        // run shows as complete.
        state.SwitchToMode(kModeWhole);
        state.SetOperationText(Processor::String(TEXT_OP_SYNC));
        // A duration of 1 with progress 0 shows the synchronization as begun but not done, while
        // the full progress already stands at the sum.
        state.SetOperationDuration(1);
        state.full_size = PendingOperationList::GetSumDuration();
        state.SetFullProgress(state.full_size);
        SetProgressState(state);
        return;
    }
    // Must come before the getters below: the text, the code and the duration before it are those
    // of the list's current entry.
    PendingOperationList::SetNext();
    Processor::String text;
    PendingOperationList::GetCurrentText(text);
    state.SwitchToMode(kModeSteps);
    state.SetOperationText(text);
    state.full_size = PendingOperationList::GetSumDuration();
    state.SetFullProgress(PendingOperationList::GetBeforeDuration());
    SetProgressState(state);

    Processor::String short_text;
    PendingOperationList::GetCurrentShortText(short_text);
    Processor::Message(Common::EventInformation, kModule, kCodeOperationStarted, nullptr,
                       Processor::String(TEXT_ERROR_INFO_OPERATION_STARTED),
                       Processor::Variant(PendingOperationList::GetCurrentCode()),
                       Processor::Variant(short_text));
}

// A cancelled commit reports no check progress.
void CommitImpl::OnDaCheck(unsigned int partition, bool, unsigned int done, unsigned int total) {
    if (IsCanceled())
        return;
    const std::unique_ptr<Processor::MessageFormat> format = Processor::CreateMessageFormat();
    State state;
    // Equal counts, 0 of 0 included, end the check: the general label returns and the operation's
    // progress restarts at 0. A report of 3 of 10 goes to the other branch and names the
    // partition.
    if (done == total) {
        state.SetOperationLabel(Processor::String(TEXT_PROGRESS_COMMIT_CURRENT));
        state.SwitchToMode(kModeWhole);
        state.SetOperationProgress(0);
    } else {
        state.SwitchToMode(kModeSteps);
        state.SetOperationProgress(done);
        state.SetOperationDuration(total);
        // Without a formatter the counts are still reported, but no label is set and no event
        // logged.
        if (format != nullptr) {
            Processor::String label;
            format->DoFormat(label, Processor::String(TEXT_ANALYZING_PARTITIONS),
                             PartitionText(partition));
            Processor::Message(Common::EventInformation, kModule, kCodePartitionCheck, nullptr,
                               label);
            state.SetOperationLabel(label);
        }
    }
    SetProgressState(state);
}

// A cancelled commit reports no lock progress.
void CommitImpl::OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done,
                                             unsigned int total, unsigned int) {
    if (IsCanceled())
        return;
    State state;
    // As with checks, equal counts mean the locking is over, and the general label replaces the
    // partition's.
    if (done == total) {
        state.SetOperationLabel(Processor::String(TEXT_PROGRESS_COMMIT_CURRENT));
        state.SetOperationProgress(0);
    } else {
        state.SetOperationDuration(total);
        state.SetOperationProgress(done);
        if (const std::unique_ptr<Processor::MessageFormat> format =
                Processor::CreateMessageFormat()) {
            Processor::String label;
            format->DoFormat(label, Processor::String(TEXT_LOCK_PARTITIONS),
                             PartitionText(partition));
            Processor::Message(Common::EventInformation, kModule, kCodePartitionLock, nullptr,
                               label);
            state.SetOperationLabel(label);
            state.SwitchToMode(kModeSteps);
        }
    }
    SetProgressState(state);
}

AutoRef<Commit> CreateDaCommit(RunCancel* cancel) {
    return AutoRef<Commit>(new CommitImpl(cancel));
}

// ---- The delegator ----

CommitDelegator::CommitDelegator(Commit* target)
    : Processor::CommitDelegator(target), target_(this, target) {}

const Processor::MetaClass* CommitDelegator::GetInterfaceClass() const {
    return Commit::GetMetaClass();
}

QueryResult CommitDelegator::_QueryInterface(Processor::iface_id id) const {
    if (QueryResult answer = CallbackDelegator::_QueryInterface(id))
        return answer;
    if (QueryResult answer = Commit::_QueryInterface(id))
        return answer;
    return Processor::CommitDelegator::_QueryInterface(id);
}

// Each forwarding method takes a counted reference first, which keeps the target alive until its
// call returns. Without a target, preparing fails, so a caller can't go on to commit nothing.
std::uint32_t CommitDelegator::Prepare(bool backup) {
    const AutoRef<Commit> target = target_.GetResultRef();
    return target != nullptr ? target->Prepare(backup) : PREPARE_FAILED;
}

void CommitDelegator::Done() {
    if (const AutoRef<Commit> target = target_.GetResultRef())
        target->Done();
}

void CommitDelegator::Cancel() {
    if (const AutoRef<Commit> target = target_.GetResultRef())
        target->Cancel();
}

bool CommitDelegator::IsCanceled() const {
    const AutoRef<Commit> target = target_.GetResultRef();
    return target != nullptr && target->IsCanceled();
}

// 0 stands for no error, as in _GetDoneState, so a missing target reads as error-free.
std::uint64_t CommitDelegator::GetDaError() const {
    const AutoRef<Commit> target = target_.GetResultRef();
    return target != nullptr ? target->GetDaError() : 0;
}

bool CommitDelegator::ProcessComputerErrors(std::uint64_t code, bool closeOnError) {
    const AutoRef<Commit> target = target_.GetResultRef();
    return target != nullptr && target->ProcessComputerErrors(code, closeOnError);
}

bool CommitDelegator::GetComputerErrorText(Processor::String& text, Processor::String& details,
                                           std::uint64_t code) const {
    const AutoRef<Commit> target = target_.GetResultRef();
    return target != nullptr && target->GetComputerErrorText(text, details, code);
}

// Without a target the code is dropped; the delegator keeps no copy.
void CommitDelegator::SetDaError(std::uint64_t code) {
    if (const AutoRef<Commit> target = target_.GetResultRef())
        target->SetDaError(code);
}

}  // namespace DaProcessor
