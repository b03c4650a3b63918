/*
 * Restores out of an archive in one of two ways: a file archive, or paths picked in a partition
 * image, goes through a FileRestoreProcess, while a whole image goes through the base class's
 * batch. Callers set the destination, paths and options first; _Prepare then opens the archive and
 * builds the process from them, _DoFileOperation runs it and _DoneFileOperation destroys it.
 * process_ is shared between the running thread and Cancel, so it is read and changed under
 * Lock(). mounter_ keeps an image's mounted partitions between calls of GetContents until another
 * point is asked for or the archive closes.
 */
#include "processor/backup/restore.h"

#include <utility>

#include "common/line_tag.h"
#include "file/file_error.h"
#include "processor/backup/messages.h"
#include "processor/backup/restore_summary.h"
#include "processor/backup/utils.h"
#include "processor/convert/printable.h"
#include "processor/diskadm/disk_objects.h"
#include "processor/diskadm/reboot_request.h"
#include "processor/file/selection_item.h"
#include "processor/format/form_icu.h"
#include "processor/format/message.h"
#include "processor/process/reboot_handler.h"

namespace DaProcessor {

namespace {

constexpr char16_t kRestoreShortName[] = u"Recovering";
constexpr char16_t kFailedToMountImageText[] = u"Failed to mount image for file restoration";

// The old secret is wiped before the new one is stored, so that a plain assignment cannot leave
// its characters behind in memory. value must not be the field itself, which is already wiped by
// the time it is copied.
void ReplaceDestinationSecret(Processor::String& field, const Processor::String& value) {
    Processor::WipeString(field);
    field = value;
}

bool CopySecretIfSet(const Processor::String& field, Processor::String& out) {
    if (field.empty())
        return false;
    out = field;
    return true;
}

// Encodes into a local first, so out keeps its old content when Encode fails. The local is wiped
// on both paths because the printable form can be turned back into the secret. An empty field is
// encoded too, not refused as in CopySecretIfSet.
bool EncodeSecretInto(Processor::String& out, const Processor::String& field) {
    Processor::String encoded;
    const bool done = Processor::Encode(encoded, field);
    if (done)
        out = encoded;
    Processor::WipeString(encoded);
    return done;
}

bool DecodeSecretInto(Processor::String& field, const Processor::String& text) {
    // The old secret goes before the text is decoded, so a text that fails to decode does not
    // leave the earlier value in force.
    Processor::WipeString(field);
    return Processor::Decode(field, text);
}

}  // namespace

Restore::Restore(const ComputerIdentifier* computer)
    : ImageArchiveImpl(computer), ArchiveOperationImpl(computer) {}

Restore::~Restore() {
    {
        // The process goes before the mounter, since an image's process owns a tree cloned from
        // the mounter's root.
        Common::Locker<Common::Mutex> hold(Lock());
        process_.reset();
    }
    mounter_.reset();
    Processor::WipeString(destination_password_);
    Processor::WipeString(destination_user_);
}

// ---- what and where ------------------------------------------------------

void Restore::SelectDestination(const Processor::String& destination) {
    destination_ = destination;
}

bool Restore::SetDestinationUsername(const Processor::String& user) {
    ReplaceDestinationSecret(destination_user_, user);
    return true;
}

bool Restore::SetDestinationPassword(const Processor::String& password) {
    ReplaceDestinationSecret(destination_password_, password);
    return true;
}

bool Restore::GetDestinationUsername(Processor::String& out) const {
    return CopySecretIfSet(destination_user_, out);
}

bool Restore::GetDestinationPassword(Processor::String& out) const {
    return CopySecretIfSet(destination_password_, out);
}

bool Restore::SetEncodedDestinationUsername(const Processor::String& text) {
    return DecodeSecretInto(destination_user_, text);
}

bool Restore::SetEncodedDestinationPassword(const Processor::String& text) {
    return DecodeSecretInto(destination_password_, text);
}

bool Restore::GetEncodedDestinationUsername(Processor::String& out) const {
    return EncodeSecretInto(out, destination_user_);
}

bool Restore::GetEncodedDestinationPassword(Processor::String& out) const {
    return EncodeSecretInto(out, destination_password_);
}

// Init copies both lists into the process, so a call after _Prepare does not change what the
// prepared run restores. IsFileOperation reads archive_files_ afresh each time, though, so the
// lists should stay as they are until the run is done.
void Restore::SelectArchiveFiles(const Paths& files, const Paths& excluded) {
    archive_files_ = files;
    excluded_files_ = excluded;
}

void Restore::GetArchiveFiles(Paths& files, Paths& excluded) const {
    files = archive_files_;
    excluded = excluded_files_;
}

void Restore::SetMaskList(const std::list<Processor::String>& masks) { masks_ = masks; }

void Restore::GetMaskList(std::list<Processor::String>& masks) const { masks = masks_; }

// Decides which path the run takes. An image with no selected paths gives false and goes to the
// batch; the same image with one path gives true and gets a restore process. Excluded paths or
// masks alone do not make an image a file operation.
bool Restore::IsFileOperation() const { return IsFileArchive() || !archive_files_.empty(); }

std::int32_t Restore::GetShortOperationName(Processor::String& text) const {
    text = Processor::String(kRestoreShortName);
    return text.length();
}

// ---- contents and readers --------------------------------------------------

std::unique_ptr<i_dir> Restore::GetContents() {
    if (OpenRead() != OPEN_OK)
        return nullptr;
    ImageStream* stream = _GetArchive();
    if (IsFileArchive()) {
        FileBackupReader* reader = stream != nullptr ? stream->GetFileBackupReader() : nullptr;
        return reader != nullptr ? std::unique_ptr<i_dir>(reader->GetDir(GetPit())) : nullptr;
    }
    unsigned pit = 0;
    const unsigned computer = GetComputer(pit);
    // The mount is reused while the computer and point numbers stay the same. A failed mount
    // leaves mounter_ null, so the next call tries again even for the same numbers. Computer 0
    // mounts nothing and ends in the error below.
    if (!mounter_ || computer != mounted_computer_ || pit != mounted_pit_) {
        mounter_.reset();
        mounted_computer_ = computer;
        mounted_pit_ = pit;
        if (computer != 0) {
            const Processor::AutoRef<Holder> holder(CreateArchive(computer, pit));
            if (holder)
                mounter_ = MountPartitions(holder);
        }
    }
    // The caller gets a clone because it owns and destroys what it receives, while the mounter
    // keeps its own root for later calls.
    if (mounter_ != nullptr && mounter_->GetRoot() != nullptr)
        return std::unique_ptr<i_dir>(Clone(mounter_->GetRoot()));
    const Common::Error error(
        LINE_TAG,
        Common::CreateMessageCode(Messages::kFailedToMountImageModule,
                                  Messages::kFailedToMountImageCode),
        kFailedToMountImageText);
    LogError(error, Processor::String(kFailedToMountImageText));
    return nullptr;
}

BackupImageReader* Restore::GetReader() const {
    ImageStream* stream = _GetArchive();
    return stream != nullptr ? stream->GetReader() : nullptr;
}

BackupImageReader* Restore::CatchReader() {
    ImageStream* stream = _GetArchive();
    return stream != nullptr ? stream->CatchReader() : nullptr;
}

void Restore::_CloseArchive() {
    // The mounted partitions are read out of the archive, so they are let go before it closes.
    // GetContents then mounts afresh, even for the numbers it last used.
    mounter_.reset();
    ImageArchiveImpl::_CloseArchive();
}

// ---- the run -----------------------------------------------------------

bool Restore::_Prepare(Commit* commit) {
    if (!_PrepareNoBatch())
        return false;
    if (!IsFileArchive() && !IsImageArchive()) {
        // The kind shows once the archive is open; only an image needs the
        // engine's computer.
        if (OpenRead() != OPEN_OK)
            return false;
    }
    if (IsImageArchive() && !StartComputer())
        return false;
    // This runs again even when the branch above has just opened the archive, so OpenRead must
    // accept a stream that is already open.
    if (OpenRead() != OPEN_OK)
        return false;
    const bool begun =
        IsFileOperation() ? _BeginFileRestoreProcess() : ArchiveOperationImpl::_Prepare(commit);
    if (!begun)
        return false;
    // The summary only informs: when it cannot be made or is empty, no event is sent and the
    // preparation still succeeds.
    Processor::String summary;
    if (_GetSummaryText(summary) && !summary.empty())
        Processor::Message(Common::EventInformation, Messages::kRestoreSummaryModule,
                           Messages::kRestoreSummaryCode, nullptr, summary);
    return true;
}

bool Restore::_BeginFileRestoreProcess() {
    // Held until the process is stored, so a Cancel from another thread waits and then finds
    // either no process or a fully initialised one.
    Common::Locker<Common::Mutex> hold(Lock());
    if (process_ != nullptr)
        return false;  // a run is prepared already
    std::unique_ptr<FileRestoreProcess> process;
    if (IsFileArchive()) {
        ImageStream* stream = _GetArchive();
        FileBackupReader* reader = stream != nullptr ? stream->GetFileBackupReader() : nullptr;
        if (reader == nullptr)
            return false;
        // These settings live in the stream's reader, not in the process, so each preparation sets
        // every one of them again rather than inherit those of an earlier run.
        reader->SetCurrentPit(GetPit());
        reader->SetIsOriginalLocation(destination_.empty());
        reader->SetProcessSecurity(GetProcessSecurity());
        reader->SetTouchRestored(touch_restored_);
        reader->SetOverwriteMode(overwrite_mode_);
        process = std::make_unique<FileRestoreProcessFromFileArchive>(reader, this);
    } else {
        std::unique_ptr<i_dir> contents = GetContents();
        if (contents == nullptr)
            return false;
        auto image = std::make_unique<FileRestoreProcessFromImage>(this, std::move(contents));
        image->SetIsOriginalLocation(destination_.empty());
        image->SetProcessSecurity(GetProcessSecurity());
        image->SetTouchRestored(touch_restored_);
        image->SetOverwriteMode(overwrite_mode_);
        process = std::move(image);
    }
    const Common::Error error = process->Init(destination_, destination_user_,
                                              destination_password_, archive_files_,
                                              excluded_files_, masks_);
    if (error.Code() != 0) {
        LogError(error, Processor::String(RestoreTexts::kFailedToRestore));
        return false;
    }
    // Stored only after Init succeeded. On a failure the local process is destroyed and process_
    // stays null, so _Prepare can be tried again.
    process_ = std::move(process);
    return true;
}

std::int32_t Restore::_DoFileOperation(Processor::ProgressCommit* commit) {
    FileRestoreProcess* process = nullptr;
    {
        // Only the pointer is fetched under the lock. Holding it through DoRestore would block
        // Cancel until the restore had finished. The pointer stays good because
        // _DoneFileOperation, which destroys the process, comes after the run.
        Common::Locker<Common::Mutex> hold(Lock());
        process = process_.get();
    }
    if (process == nullptr) {
        // Not prepared: nothing was made to run.
        const Common::Error error(LINE_TAG, FILE_RESTORE_ERROR);
        SetLastFileError(error);
        LogError(error, Processor::String(RestoreTexts::kFailedToRestore));
        return RESULT_FAILED;
    }
    // A cancel that came before the process was made still stops the run.
    if (IsCanceled())
        process->Cancel();
    const Common::Error error = process->DoRestore(commit);
    if (error.Code() != 0) {
        // The last file error is set for a cancelled run as well; only the error event is left
        // out.
        SetLastFileError(error);
        if (error.Code() == FILE_CANCELED)
            return RESULT_CANCELLED;
        LogError(error, Processor::String(RestoreTexts::kFailedToRestore));
        return RESULT_FAILED;
    }
    if (process->NeedReboot()) {
        const Processor::AutoRef<Processor::Messenger> messenger =
            commit != nullptr ? commit->GetMessenger() : Processor::AutoRef<Processor::Messenger>();
        const Processor::AutoRef<Processor::RebootHandler> handler =
            Processor::interface_cast<Processor::RebootHandler>(commit);
        if (RequestReboot(messenger, handler))
            return kResultReboot;
    }
    // Rebooting() turns true once the user has accepted the restart in _ScheduleRename, so a run
    // whose renames were handed over ends with 3 and a run without busy targets ends as done.
    return process->Rebooting() ? kResultReboot : RESULT_DONE;
}

void Restore::_DoneFileOperation() {
    Common::Locker<Common::Mutex> hold(Lock());
    process_.reset();
}

void Restore::_CancelFileRestoreProcess() {
    Common::Locker<Common::Mutex> hold(Lock());
    if (process_ != nullptr)
        process_->Cancel();
}

void Restore::Cancel() {
    // _CancelFileRestoreProcess takes the same lock again, so Lock() has to be re-entrant. The
    // base is told first: if no process exists yet, its cancelled state is what _DoFileOperation
    // finds through IsCanceled() before it starts the restore.
    Common::Locker<Common::Mutex> hold(Lock());
    ArchiveOperationImpl::Cancel();
    _CancelFileRestoreProcess();
}

std::uint32_t Restore::_PrepareCommit(Commit* commit) {
    if (IsFileArchive())
        return 0;
    return ArchiveOperationImpl::_PrepareCommit(commit);
}

bool Restore::_Commit(Commit* commit) {
    // A file operation has nothing to commit in the batch; its work is done in _DoFileOperation.
    if (IsFileOperation())
        return false;
    return ArchiveOperationImpl::_Commit(commit);
}

// ---- summary -------------------------------------------------------------

std::int32_t Restore::GetSummaryText(Processor::String& text) const {
    // The result is the text's length; without an archive it is 0 and text keeps its old content.
    if (_GetArchive() == nullptr)
        return 0;
    if (IsFileOperation()) {
        (void)_GetSummaryText(text);
        return text.length();
    }
    return ArchiveOperationImpl::GetSummaryText(text);
}

bool Restore::_GetSummaryText(Processor::String& text) const {
    RestoreSummary summary;
    (void)_GetSourceDisplayName(summary.source);
    summary.filesBackup = IsFileArchive();
    if (ImageStream* stream = _GetArchive()) {
        // The summary reads the points: a stream open for neither reading
        // nor writing is opened for reading first.
        if (stream->GetStatus() == 2)
            (void)const_cast<Restore*>(this)->OpenRead();
        // The opened stream has the last word on the kind: having a file reader or not overrides
        // the value taken from IsFileArchive() above.
        if (FileBackupReader* reader = stream->GetFileBackupReader()) {
            summary.filesBackup = true;
            summary.pointCount = reader->GetPitCount();
            const std::unique_ptr<Processor::DateFormat> format =
                Processor::CreateDateTimeFormat(Processor::DP_MEDIUM);
            // Index 0 is taken as the latest point. The division is a whole-number one, so a time
            // of 1999 is passed on as 1.
            if (format != nullptr)
                format->Format(summary.lastPointDate,
                               static_cast<long>(reader->GetPitTime(0) / 1000));
        } else {
            summary.filesBackup = false;
        }
    }
    summary.inOrdinaryFile = IsArchiveInOSFile();
    summary.fileOperation = IsFileOperation();
    summary.destination = destination_;
    text = RestoreSummaryText(summary);
    return !text.empty();
}

}  // namespace DaProcessor
