// Long-running engine operations (a backup, a restore, a batch of disk work):
// the engine's operation, the operation of the operations framework over it,
// the saved batch of disk operations that every such operation carries, and
// their common implementation.
//
// Lifecycle. Prepare(progress) makes a DA commit for the run, attaches it to
// the routing of the disk kit's callbacks on the calling thread, puts a
// progress wrapper between the commit and the caller's progress commit, and
// gives the commit the caller's callback receiver and messenger; then
// _Prepare starts the engine's computer and replays a selected batch.
// Execute(progress) lets the commit prepare the queued work and commits it
// (0 done, 1 failed, 2 cancelled, 3 as the commit's prepare state 3). Done()
// detaches everything again; a caller calls it whatever Execute returned.
// Prepare, Execute and Done run on one thread, the operation's.
//
// Cancel may come at any time from another thread. It marks the operation
// cancelled and raises the cancel flag of its run, which the operation binds
// on its own thread while it works, so the disk kit's loops on that thread
// stop and nobody else's run is touched; no lock is taken. A property write
// on the operation's thread lowers the flag again, so the operation's own
// mark is what keeps the cancel: IsCanceled stays true, and a cancelled run
// answers 2. A cancel that comes before Prepare is kept for the run that
// Prepare starts; a Prepare after a finished run (Done) starts afresh.
//
// A restart that the kit asks for after the commit is never made: the
// request goes to DaProcessor::RequestReboot, which logs and refuses it
// (processor/diskadm/reboot_request.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "processor/diskadm/commit.h"
#include "processor/diskadm/da_commit.h"
#include "processor/gc/member_ref.h"
#include "processor/gc/weak_ref.h"
#include "processor/process/progress.h"
#include "processor/utils/browser.h"

namespace Processor {

class Operation : public virtual Interface {
    PROCESSOR_INTERFACE(Operation, IfaceId::Operation)

    // Results of Execute.
    enum : std::int32_t {
        RESULT_DONE = 0,
        RESULT_FAILED = 1,
        RESULT_CANCELLED = 2,
    };

    // True when the operation is ready to execute; `progress` may be null.
    virtual bool Prepare(Progress* progress) = 0;
    virtual std::int32_t Execute(Progress* progress) = 0;
    virtual void Done() = 0;
    virtual void Cancel() = 0;
    virtual bool IsCanceled() const { return false; }
    virtual bool IsEnabled() const { return true; }
    // Append to the text and answer its new length.
    virtual std::int32_t GetShortOperationName(String& text) const { return text.length(); }
    virtual std::int32_t GetSummaryText(String& text) const { return text.length(); }
    // The scale on which the operation reports its progress.
    virtual std::uint32_t GetDuration() const { return 1000; }
};

}  // namespace Processor

namespace DaProcessor {

class Operation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(Operation, IfaceId::Operation, Processor::Operation)

    // Starts the engine's computer for the operation; true when it is ready.
    virtual bool StartComputer() { return false; }
    virtual bool CanAutopart() const { return true; }
    // The start-up flags with which the operation starts the engine.
    virtual std::uint32_t GetDaStartupFlags() const { return 0; }
    virtual bool Save() = 0;
    virtual bool Restore() = 0;
    virtual bool _Prepare(Commit* commit) {
        (void)commit;
        return false;
    }
    virtual bool _Commit(Commit* commit) {
        (void)commit;
        return false;
    }
    virtual void _Cancel() {}
    virtual void _Done() {}
};

// The disk kit's queued operations saved as a batch text (the kit's own
// format, da_api/kit_control.h) that an operation replays when it prepares.
class DaNativeBatch : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DaNativeBatch, IfaceId::DaNativeBatch)

    // The batch becomes what the kit has queued now; true when the kit saved it.
    virtual bool SelectBatchFromDaAPI() = 0;
    virtual void SelectDaBatch(const std::string& batch) = 0;
    // The selected batch, or what the kit has queued now when none is selected.
    virtual bool GetDaBatch(std::string& batch) const = 0;
};

class DaNativeBatchImpl : public virtual DaNativeBatch {
  public:
    bool SelectBatchFromDaAPI() override;
    void SelectDaBatch(const std::string& batch) override;
    bool GetDaBatch(std::string& batch) const override;

    // Replays the selected batch into the kit's queue: true for an empty
    // batch or one the kit loaded; otherwise an error event and false.
    virtual bool _Prepare(Commit* commit);
    // Commits what the kit has queued; always true.
    virtual bool _Commit();
    virtual bool _Prepare() { return false; }

  private:
    std::string batch_;
};

// The common implementation of the engine's operations.
class OperationImpl : public DaNativeBatchImpl,
                      public virtual Operation,
                      public virtual Processor::BatchDummyInterface {
    PROCESSOR_IMPLEMENTS(DaNativeBatch, Operation, Processor::BatchDummyInterface)

  public:
    OperationImpl();

    bool StartComputer() override;
    std::uint32_t GetDaStartupFlags() const override { return 0x8; }
    bool Prepare(Processor::Progress* progress) override;
    std::int32_t Execute(Processor::Progress* progress) override;
    void Done() override;
    void Cancel() override;
    bool IsCanceled() const override;
    // The saved summary, or the lines of the kit's pending operations.
    std::int32_t GetSummaryText(Processor::String& text) const override;
    bool Save() override;
    bool Restore() override;
    virtual bool IsSaved() const;
    // The commit's prepare state.
    virtual std::uint32_t _PrepareCommit(Commit* commit);
    // Commits the kit's queued work; a restart it needs afterwards is asked
    // for (and refused). True unless the operation is cancelled.
    bool _Commit(Commit* commit) override;
    // Raises the run's cancel flag.
    void _Cancel() override;
    void _Done() override {}
    virtual bool _IsBackup() const { return false; }
    // Undoes the kit's history back to and including `mark`, a sequence
    // number that a recorded write answered. Nothing older than the mark is
    // undone: a mark of 0 or newer than the last record undoes nothing.
    virtual void _Undo(std::uint64_t mark);
    // Starts the computer and replays the batch with the operation's own
    // receiver in front of the commit.
    bool _Prepare(Commit* commit) override;

  protected:
    // The commit of the last Prepare; empty before.
    Processor::AutoRef<Commit> GetCommit() const;
    // The cancel flag of the operation's runs, to bind on a thread of its own.
    CancelFlag& RunCancelFlag() const { return cancel_->flag; }

  private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> engine_watch_{false};
    // Set by Done, cleared by Cancel: whether the next Prepare starts afresh.
    std::atomic<bool> run_finished_{false};
    Processor::String saved_summary_;
    Processor::MemberRef<Commit> commit_;
    Processor::WeakRef<Processor::ProgressHandler> progress_wrapper_;
    const Processor::AutoRef<RunCancel> cancel_;
};

// Replaces text with the message for a load error of the kit's batches (1 to
// 11) and answers its length; other codes leave text as it is and answer 0.
std::int32_t GetDaLoadOpsErrorText(Processor::String& text, unsigned code);

}  // namespace DaProcessor
