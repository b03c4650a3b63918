// The common implementation of the operations that work on one archive, the
// backup and the restore.
//
// An archive operation is at once an operation of the operations framework
// and an archive (image_archive.h): the caller selects and opens the archive
// through the object it prepares, executes and ends. What this adds is the
// road of file archives: on a file archive Execute does not run the engine's
// commit cycle but the derived operation's file hooks (_DoFileOperation, then
// _DoneFileOperation), and Done leaves the archive closed.
//
// Execute runs the hooks on the caller's thread with the operation's own
// cancel flag bound there, so the property `cancel_flag` that anything below
// raises or reads is this operation's alone; Cancel may come from another
// thread at any time.
#pragma once

#include <cstdint>

#include "processor/backup/image_archive.h"
#include "processor/backup/imager.h"
#include "processor/diskadm/da_operation.h"
#include "processor/process/progress.h"
#include "processor/utils/browser.h"

namespace DaProcessor {

class ArchiveOperationImpl : public OperationImpl,
                             public virtual ArchiveOperation,
                             public virtual ImageArchiveImpl,
                             public virtual Processor::TextInterface {
    PROCESSOR_IMPLEMENTS(DaNativeBatch, Operation, Processor::BatchDummyInterface,
                         ArchiveOperation, Processor::TextInterface)

  public:
    // Stored and answered; nothing else reads them.
    enum SilentMode : std::uint32_t { SILENT_NONE = 0 };

    explicit ArchiveOperationImpl(const ComputerIdentifier* computer = nullptr);

    // File archive: the file hooks; anything else: the engine's commit cycle.
    std::int32_t Execute(Processor::Progress* progress) override;
    // The framework's preparation, then the archive computer checked
    // whatever it answered; its answer.
    bool _Prepare(Commit* commit) override;
    // Closes the archive.
    void _Done() override;

    // Kind 1: the operation's summary text; any other kind: false.
    bool GetText(unsigned id, Processor::String& text, unsigned flags) override;
    // Whether Execute runs the file road (_DoFileOperation) instead of the
    // engine's commit; virtual, as an operation may take that road for an
    // image too (the restore of chosen paths).
    virtual bool IsFileOperation() const { return IsFileArchive(); }

    virtual void SetSilentMode(SilentMode mode) { silent_mode_ = mode; }
    virtual SilentMode GetSilentMode() const { return silent_mode_; }
    virtual void SetDummy(bool dummy) { dummy_ = dummy; }
    virtual bool GetDummy() const { return dummy_; }

    // The summary of the operation; false (text unchanged) when it has none.
    virtual bool _GetSummaryText(Processor::String& text) const;
    // The file-archive hooks: 0 done, 1 failed, 2 cancelled.
    virtual std::int32_t _DoFileOperation(Processor::ProgressCommit* commit);
    virtual void _DoneFileOperation() {}

    // The framework's defaults, which the archive's own must not hide.
    std::uint32_t GetDuration() const override { return 1000; }
    bool GetSilentMediaAllowed() const override { return false; }
    open_result Open() override { return OpenRead(); }

  private:
    SilentMode silent_mode_ = SILENT_NONE;
    bool dummy_ = false;
};

}  // namespace DaProcessor
