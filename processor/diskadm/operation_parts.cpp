/*
 * Filters a commit's progress on its way to the caller and answers lock errors for an operation.
 * OperationProgress copies selected fields into a fresh state and remembers between calls what it
 * has seen, so whether a field goes on may depend on one sent earlier. OperationCallback asks the
 * operation first and leaves the other cases to its base class.
 */
#include "processor/diskadm/operation_parts.h"

namespace DaProcessor {

using State = Processor::ProgressHandler::_tagProgressState;

OperationProgress::OperationProgress(Processor::ProgressHandler* target, std::uint32_t scale)
    : target_(target), scale_(scale) {}

void OperationProgress::OnStateChanged(const State& state) {
    // A target that has gone ends the call before anything is remembered.
    const Processor::AutoRef<Processor::ProgressHandler> target = target_.GetResultRef();
    if (target == nullptr)
        return;
    State out;
    if ((state.flags & State::OPERATION_DURATION) != 0) {
        duration_seen_ = true;
        out.SetOperationDuration(state.operation_duration);
    }
    if ((state.flags & State::FULL_SIZE) != 0) {
        full_size_seen_ = true;
        full_size_ = state.full_size;
    }
    // The size is taken in first, so a state that carries both is scaled by its own size. With a
    // size of 200 and a scale of 1000, a progress of 50 goes on as 250; before a size was seen,
    // none goes on.
    if ((state.flags & State::FULL_PROGRESS) != 0) {
        full_progress_ = state.full_progress;
        if (full_size_seen_) {
            const double scaled = full_size_ == 0
                                      ? scale_
                                      : static_cast<double>(full_progress_) * scale_ / full_size_;
            // Progress far beyond the size can exceed 32 bits, and converting such a double would
            // be undefined.
            constexpr double kMost = 4294967295.0;
            out.SetFullProgress(static_cast<std::uint32_t>(scaled < kMost ? scaled : kMost));
        }
    }
    if ((state.flags & State::OPERATION_PROGRESS) != 0 &&
        (state.operation_progress == 0 || duration_seen_)) {
        out.SetOperationProgress(state.operation_progress);
    }
    if ((state.flags & State::OPERATION_TEXT) != 0)
        out.SetOperationText(state.operation_text);
    if ((state.flags & State::MODE) != 0)
        out.SwitchToMode(state.mode);
    if ((state.flags & State::OPERATION_LABEL) != 0)
        out.SetOperationLabel(state.operation_label);
    if (out.flags != 0)
        target->OnStateChanged(out);
}

OperationCallback::OperationCallback(Operation* operation) : operation_(operation) {}

fdisk_error_callback_reply OperationCallback::OnFdiskLockErrorCallBack(unsigned int partition,
                                                                       unsigned int flags,
                                                                       const wchar_t* openFiles) {
    if (operation_ != nullptr && operation_->CanAutopart())
        return FDISK_REPLY_LOCK_AT_RESTART;
    return CallbackDelegator::OnFdiskLockErrorCallBack(partition, flags, openFiles);
}

}  // namespace DaProcessor
