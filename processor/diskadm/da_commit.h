// The DA commit (processor/diskadm/commit.h): the commit of one run of an
// engine operation together with the receiver of the disk kit's callbacks
// during that run.
//
// As a commit it keeps the run's progress state, its progress handlers and
// the caller's messenger (processor/diskadm/commit_impl.h). As a receiver it
// is a delegator (processor/diskadm/da_callback.h): the operation attaches
// it and gives it the caller's receiver, to which it passes every callback
// except six it handles itself: the progress of checks, of locking and of
// the kit's operations and the start of each pending operation become
// progress states (and information events); a disk input/output error
// becomes a question to the user whose answer tells the kit to retry, skip
// or fail; an error of a kit operation becomes an error event and the run's
// DA error.
//
// Progress of the whole run is counted in the durations of the kit's
// pending operations (da_api/pending_operations.h); a progress reported out
// of a total of 0 counts as complete.
//
// Cancel may come from any thread. It raises the run's cancel flag, which
// the operation binds on the thread that does the work (the kit's loops poll
// it), and marks the commit cancelled until the next Prepare. A commit made
// without an operation's flag has one of its own, lowered by each Prepare.
//
// A commit attaches itself to the routing when nothing is attached on the
// calling thread as it prepares, and detaches that attachment once, when it
// is done or cancelled; what its operation attached stays. Locks: the
// engine-wide property lock (taken by Prepare and Done) comes before the
// commit's own lock, which Cancel, IsCanceled and the progress updates take
// briefly; the router's lock comes after both. Cancel tells the progress
// handlers after it has left the commit's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "da_api/da_property.h"
#include "processor/diskadm/commit.h"
#include "processor/diskadm/commit_delegator.h"
#include "processor/diskadm/commit_impl.h"

namespace DaProcessor {

// The cancel flag of one run, shared by an operation and the commit it made.
class RunCancel final : public virtual Processor::RefObject {
  public:
    CancelFlag flag;
};

class CommitImpl : public CallbackDelegator, public Processor::CommitImpl, public virtual Commit {
  public:
    // The done states (_GetDoneState), the finished operation states of the
    // progress state.
    enum : std::uint32_t {
        DONE_CANCELLED = 4,
        DONE_FINISHED = 5,
        DONE_DA_ERROR = 6,
    };

    // `cancel`: the run's cancel flag; a flag of its own when null.
    explicit CommitImpl(RunCancel* cancel = nullptr);

    const Processor::MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(Processor::iface_id id) const override;

    // The callbacks it handles itself (the kit's errors and the disk
    // question in da_commit_errors.cpp).
    fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                    abs_sector sector, unsigned int value) override;
    void OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done, unsigned int total,
                                     unsigned int more) override;
    void OnDaCheck(unsigned int partition, bool flag, unsigned int done,
                   unsigned int total) override;
    void OnDaCommit(da_property operation) override;
    void OnDaError(unsigned int number, unsigned int partition, da_property operation,
                   Common::Error error, bool detailed) override;
    void OnDaResizerProgress(abs_sector done, abs_sector total) override;

    // An outer commit that is itself this commit's receiver prepares the
    // run instead; otherwise the pending-operation list is filled, and the
    // commit attaches itself when nothing is attached on the calling thread.
    std::uint32_t Prepare(bool backup) override;
    bool Prepare() override { return Processor::CommitImpl::Prepare(); }
    // Empties the pending-operation list; a commit that attached itself
    // detaches.
    void Done() override;
    void Cancel() override;
    bool IsCanceled() const override;
    std::uint64_t GetDaError() const override;
    bool ProcessComputerErrors(std::uint64_t code, bool closeOnError) override;
    bool GetComputerErrorText(Processor::String& text, Processor::String& details,
                              std::uint64_t code) const override;
    void SetDaError(std::uint64_t code) override;
    void AppendHandler(Processor::ProgressHandler* handler) override {
        Processor::CommitImpl::AppendHandler(handler);
    }
    void RemoveHandler(Processor::ProgressHandler* handler) override {
        Processor::CommitImpl::RemoveHandler(handler);
    }

    // The cancel flag of the run.
    RunCancel* GetRunCancel() const { return cancel_; }

  protected:
    // Prepares the progress-commit side and clears the cancel mark and the
    // DA error.
    virtual bool _Prepare();
    std::uint32_t _GetDoneState() override;

  private:
    enum : std::uint32_t {
        STATE_CANCELLED = 0x1,
        STATE_SELF_ATTACHED = 0x2,
    };

    void DetachIfSelfAttached();

    Processor::AutoRef<RunCancel> cancel_;
    const bool owns_cancel_;
    std::atomic<std::uint32_t> state_{0};
    std::atomic<std::uint64_t> da_error_{0};
};

// Forwards every call of the DA commit to another one, the target, which it
// keeps alive; without a target it answers as a commit that cannot run
// (Prepare fails with 2, no error, not cancelled). Its own callbacks follow
// the delegator's rules.
class CommitDelegator : public CallbackDelegator,
                        public Processor::CommitDelegator,
                        public virtual Commit {
  public:
    explicit CommitDelegator(Commit* target);

    const Processor::MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(Processor::iface_id id) const override;

    std::uint32_t Prepare(bool backup) override;
    bool Prepare() override { return Processor::CommitDelegator::Prepare(); }
    void Done() override;
    void Cancel() override;
    bool IsCanceled() const override;
    std::uint64_t GetDaError() const override;
    bool ProcessComputerErrors(std::uint64_t code, bool closeOnError) override;
    bool GetComputerErrorText(Processor::String& text, Processor::String& details,
                              std::uint64_t code) const override;
    void SetDaError(std::uint64_t code) override;
    void AppendHandler(Processor::ProgressHandler* handler) override {
        Processor::CommitDelegator::AppendHandler(handler);
    }
    void RemoveHandler(Processor::ProgressHandler* handler) override {
        Processor::CommitDelegator::RemoveHandler(handler);
    }

    // Never forwarded.
    std::uint32_t _GetDoneState() const { return 0; }

  private:
    Processor::MemberRef<Commit> target_;
};

// A new DA commit; `cancel` as for CommitImpl.
Processor::AutoRef<Commit> CreateDaCommit(RunCancel* cancel = nullptr);

}  // namespace DaProcessor
