// The parts that DaProcessor::OperationImpl puts around its commit: the
// progress wrapper between the commit and the caller's progress commit, and
// the receiver that stands in front of the commit while the operation starts
// the engine's computer. Internal to processor/diskadm.
#pragma once

#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_operation.h"
#include "processor/gc/weak_ref.h"
#include "processor/process/progress.h"

namespace DaProcessor {

// Passes the commit's progress on to the caller's handler, with the whole
// run's progress on the operation's scale (its GetDuration, 1000 by default)
// and only the fields a caller reads: the operation's duration, progress,
// text, label and mode. A whole of 0 counts as complete; an operation
// progress other than 0 goes on only once an operation duration was seen.
class OperationProgress final : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)

  public:
    OperationProgress(Processor::ProgressHandler* target, std::uint32_t scale);

    void OnStateChanged(const _tagProgressState& state) override;

  private:
    Processor::WeakRef<Processor::ProgressHandler> target_;
    const std::uint32_t scale_;
    bool duration_seen_ = false;
    bool full_size_seen_ = false;
    std::uint32_t full_size_ = 0;
    std::uint32_t full_progress_ = 0;
};

// The operation's own receiver: a volume that cannot be locked is taken at
// the next restart when the operation may repartition automatically, and
// the lock fails otherwise; every other call gets the delegator's answer.
class OperationCallback final : public CallbackDelegator {
  public:
    explicit OperationCallback(Operation* operation);

    fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned int partition, unsigned int flags,
                                                        const wchar_t* openFiles) override;

  private:
    const Processor::AutoRef<Operation> operation_;
};

}  // namespace DaProcessor
