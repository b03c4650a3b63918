// A progress commit, the run control of a commit, a callback handler, an
// operation, an archive, a point and the disk kit's objects that do nothing,
// for tests that need such an object or a base that supplies their
// operations.
#pragma once

#include <cstdint>

#include "processor/backup/imager.h"
#include "processor/backup/pits_browser.h"
#include "processor/diskadm/commit.h"
#include "processor/diskadm/da_operation.h"
#include "processor/diskadm/disk_model.h"
#include "processor/process/callback_handler.h"
#include "processor/process/progress.h"

namespace test {

// Reports no state, no messenger and state id 0, and discards what it is given. Virtual
// inheritance from the interface lets a test combine this class with others that share the same
// base without duplicating it.
class StubProgressCommit : public virtual Processor::ProgressCommit {
    PROCESSOR_IMPLEMENTS(Processor::ProgressCommit)

  public:
    using State = Processor::ProgressHandler::_tagProgressState;

    void OnStateChanged(const State&) override {}
    // Answers false without writing to the record, so whatever the caller had in it stays.
    bool GetProgressState(State&) override { return false; }
    void SetProgressState(const State&) override {}
    std::uint32_t GetCurrentStateId() const override { return 0; }
    // Stays null even after SetMessenger, which stores nothing.
    Processor::AutoRef<Processor::Messenger> GetMessenger() const override { return nullptr; }
    void SetMessenger(Processor::Messenger*) override {}
    std::uint32_t ShowMessage(const Processor::ShowMessageParams&) override { return 0; }
};

// The run control of a commit, doing nothing.
class StubCommitControl : public virtual Processor::Commit {
  public:
    // Answers false, so a caller that checks the result sees a commit that did not prepare. A test
    // that needs to get past this step must override it.
    bool Prepare() override { return false; }
    void Done() override {}
    void Cancel() override {}
    void AppendHandler(Processor::ProgressHandler*) override {}
    void RemoveHandler(Processor::ProgressHandler*) override {}
    // Cancel above leaves no trace, so this remains false after it.
    bool IsCanceled() const override { return false; }
};

// Answers each disk error or reboot question with FDISK_REPLY_ABORT and ignores the plain
// notifications. A test derives from it and overrides just the callbacks it wants to watch.
class StubCallbacks : public virtual DaProcessor::CallbackHandler {
    PROCESSOR_IMPLEMENTS(DaProcessor::CallbackHandler)

  public:
    void OnRebootStarting() override {}
    DaProcessor::reboot_reply GetFdiskLockCanReboot() override {
        // This reply has its own type, separate from the fdisk replies, and gives the neutral
        // value instead of an abort.
        return DaProcessor::REBOOT_REPLY_NONE;
    }
    fdisk_error_callback_reply OnReboot() override { return FDISK_REPLY_ABORT; }
    fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned, disk_op, abs_sector,
                                                    unsigned) override {
        return FDISK_REPLY_ABORT;
    }
    fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned, unsigned,
                                                        const wchar_t*) override {
        return FDISK_REPLY_ABORT;
    }
    void OnFdiskLockProgressCallBack(unsigned, unsigned, unsigned, unsigned) override {}
    void OnFdiskRefreshCallBack() override {}
    fdisk_error_callback_reply OnFdiskDiskLockErrorCallBack(unsigned, const word*) override {
        return FDISK_REPLY_ABORT;
    }
    // Returns no owner and leaves the bool behind the pointer unwritten, so a caller must set it
    // beforehand if it reads it.
    const word* OnFdiskGetLockOwnerCallBack(bool*) override { return nullptr; }
    void OnFdiskSnapshotCallBack(unsigned, bool) override {}
    void OnDaCheck(unsigned, bool, unsigned, unsigned) override {}
    void OnDaCommit(da_property) override {}
    void OnDaError(unsigned, unsigned, da_property, Common::Error, bool) override {}
    void OnDaResizerProgress(abs_sector, abs_sector) override {}
    // Answers false and does not touch the output value.
    bool OnDaUserPropertyCommit(unsigned, da_value, da_value*) override { return false; }
    void OnDaUserPropertyDelete(unsigned) override {}
    void OnDaUserPropertyProgress(unsigned, da_value*, da_value*, da_value*, da_value*) override {}
};

// What a receiver adds to attach itself, doing nothing.
class StubCallbackControl : public virtual DaProcessor::Callback {
  public:
    void Attach() override {}
    void Detach() override {}
    // Attach and Detach keep no record, so this is false even between the two.
    bool IsAttached() override { return false; }
};

// The engine commit's own operations, doing nothing.
class StubDaCommitControl : public virtual DaProcessor::Commit {
  public:
    using Processor::Commit::Prepare;
    // Declaring this overload would hide the Prepare without arguments; the using declaration
    // above keeps both callable on this class. The two fail in different ways: this one returns
    // PREPARE_FAILED, a code, where the other returns a bool.
    std::uint32_t Prepare(bool) override { return PREPARE_FAILED; }
    std::uint64_t GetDaError() const override { return 0; }
    bool ProcessComputerErrors(std::uint64_t, bool) override { return false; }
    // Both strings stay as the caller passed them; only the false result says that there is no
    // text.
    bool GetComputerErrorText(Processor::String&, Processor::String&,
                              std::uint64_t) const override {
        return false;
    }
    // The value is dropped, so GetDaError keeps returning 0 whatever is set here.
    void SetDaError(std::uint64_t) override {}
};

// Fails at both stages: Prepare answers false and Execute answers RESULT_FAILED, neither touching
// the progress object, which may therefore be null.
class StubOperation : public virtual Processor::Operation {
  public:
    bool Prepare(Processor::Progress*) override { return false; }
    std::int32_t Execute(Processor::Progress*) override { return RESULT_FAILED; }
    void Done() override {}
    void Cancel() override {}
};

// Adds only Save and Restore, both failing; the bodies for preparing, executing, finishing and
// cancelling come from StubOperation.
class StubDaOperation : public virtual DaProcessor::Operation, public StubOperation {
  public:
    bool Save() override { return false; }
    bool Restore() override { return false; }
};

// Holds no batch text: what SelectDaBatch receives is not kept, and GetDaBatch answers false with
// the string unchanged.
class StubBatch : public virtual DaProcessor::DaNativeBatch {
  public:
    bool SelectBatchFromDaAPI() override { return false; }
    void SelectDaBatch(const std::string&) override {}
    bool GetDaBatch(std::string&) const override { return false; }
};

// Base for the disk and partition stubs below, which take MakeCurrent and GetId from here. Every
// instance has id 0, so a test that tells objects apart by id must override GetId.
class StubHolder : public virtual DaProcessor::Holder {
  public:
    bool MakeCurrent() override { return false; }
    std::uint32_t GetId() const override { return 0; }
};

// Number 0 is shared by all instances as well, so two of these disks cannot be told apart by
// number.
class StubDisk : public virtual DaProcessor::Disk, public StubHolder {
  public:
    std::uint32_t GetNumber() const override { return 0; }
};

class StubPartition : public virtual DaProcessor::Partition, public StubHolder {
  public:
    // This is the null character, not the digit '0'.
    char GetLetter() const override { return 0; }
};

// An archive with nothing selected.
class StubImageArchive : public virtual DaProcessor::ImageArchive {
  public:
    // Opening fails with OPEN_NOT_SELECTED in either direction, whereas GetOpenState reports
    // OPEN_NOT_OPEN. A test that compares the two must expect different values.
    open_result OpenRead() override { return OPEN_NOT_SELECTED; }
    open_result OpenWrite() override { return OPEN_NOT_SELECTED; }
    open_result GetOpenState() const override { return OPEN_NOT_OPEN; }
    void Close() override {}
    bool _GetArchiveDisplayName(Processor::String&) const override { return false; }
    // Leaves the list as it was passed in; false is the only answer.
    bool _FillRecorderList(RecorderList&) override { return false; }
    void _CloseArchive() override {}
};

// A point with no values.
class StubArchivePit : public virtual DaProcessor::ArchivePit {
  public:
    unsigned GetId() const override { return 0; }
    bool GetDescription(Processor::String&) const override { return false; }
    std::int64_t GetTime() const override { return 0; }
    // Returns a reference, so the value has to live in the object and is valid only as long as the
    // stub itself. Returning a temporary here would leave the caller with a dangling reference.
    const Common::Guid& GetUID() const override { return uid_; }
    // The enum has to have some value, so a point without data still presents itself as a full
    // one.
    Type GetType() const override { return TYPE_FULL; }

  private:
    Common::Guid uid_;
};

}  // namespace test
