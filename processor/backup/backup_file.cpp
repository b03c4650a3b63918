// The file-backup half of the backup operation: the process made, run,
// cancelled and destroyed, each under the archive's lock except the run, so
// a cancel can reach the builder while it writes.
#include "file/file_error.h"
#include "processor/backup/backup.h"
#include "processor/backup/backup_texts.h"
#include "processor/backup/utils.h"

namespace DaProcessor {

bool Backup::BeginFileBackupProcess(Processor::ProgressCommit* commit) {
    FileBackupBuilder* builder = nullptr;
    {
        const Common::Locker<Common::Mutex> hold(Lock());
        if (!IsFileArchive() || process_ != nullptr || !source_files_ || _GetArchive() == nullptr)
            return false;
        builder = _GetArchive()->GetFileBackupBuilder();
    }
    if (builder == nullptr)
        return false;
    // The snapshot creator maps folders to volumes through the computer.
    if (allow_snapshot_ && snapshot_root_ == nullptr && !StartComputerSilently(this))
        return false;
    // Built and announced without the lock: building walks the sources and
    // takes snapshots, and a caller may cancel from its progress handler on
    // another thread, which must not wait for this thread (that waits for
    // the handler). The whole process is published under the lock below.
    auto process = std::make_unique<FileBackupProcess>(builder, snapshot_root_, allow_snapshot_,
                                                       snapshot_container_);
    const Common::Error error = process->Init(source_files_, GetSelectedName());
    if (commit != nullptr) {
        Processor::ProgressHandler::_tagProgressState state;
        state.SwitchToMode(Processor::ProgressMode{2});
        commit->SetProgressState(state);
    }
    if (error.Code() != 0) {
        SetLastFileError(error);
        LogError(error, Processor::String(BackupTexts::kFailed));
        return false;
    }
    if (ExcludesByMask())
        process->SetMasks(masks_);
    process->SetExcludeHidden(ExcludesHiddenFiles());
    process->SetExcludeSystem(ExcludesSystemFiles());
    builder->SetCompressionLevel(compression_);
    builder->SetDescription(description_);
    builder->SetProcessSecurity(GetProcessSecurity());
    builder->SetIgnoreEncryption(ignore_encryption_);
    const Common::Locker<Common::Mutex> hold(Lock());
    process_ = std::move(process);
    return true;
}

std::int32_t Backup::_DoFileOperation(Processor::ProgressCommit* commit) {
    FileBackupProcess* process = nullptr;
    {
        const Common::Locker<Common::Mutex> hold(Lock());
        process = process_.get();
    }
    if (!IsFileArchive() || process == nullptr)
        return RESULT_FAILED;
    // A cancel that came while the run was prepared found no process yet.
    if (IsCanceled())
        return RESULT_CANCELLED;
    // Only this thread destroys the process (Done, the destructor), so it
    // stays while the lock is not held.
    Common::Error error = process->Backup_(commit);
    if (error.Code() == 0)
        error = _GetArchive()->GetFileBackupBuilder()->Close();
    if (error.Code() == 0)
        return RESULT_DONE;
    if (error.Code() == FILE_CANCELED || IsCanceled())
        return RESULT_CANCELLED;
    SetLastFileError(error);
    LogError(error, Processor::String(BackupTexts::kFailed));
    return RESULT_FAILED;
}

void Backup::CancelFileBackupProcess() {
    const Common::Locker<Common::Mutex> hold(Lock());
    if (process_ != nullptr)
        process_->Cancel();
}

void Backup::_DoneFileOperation() {
    const Common::Locker<Common::Mutex> hold(Lock());
    process_.reset();
    if (_GetArchive() != nullptr)
        _GetArchive()->Close();
}

}  // namespace DaProcessor
