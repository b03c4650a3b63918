/*
 * Opens, extends and creates multi-file archives under one name in a directory that the stream
 * owns. The reader reports a failed open at once, while the writer first puts the trouble to the
 * owner and may turn an append into a new archive. The owner's answers come back as error codes:
 * zero means go on, anything else declines. Speed limits are worked out anew from the owner's
 * settings and the drive type before a writer is made.
 */
#include "processor/backup/archive_file.h"

#include <utility>

#include "backup/archive_appender.h"
#include "backup/archive_parameters.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "da_api/da_property.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "processor/backup/messages.h"
#include "processor/backup/write_speed.h"

namespace DaProcessor {

namespace {

// The operation's own cancel flag: the property belongs to the calling
// thread (or to the flag its operation bound there), never to another run.
void CancelThisRun() { DaSetProperty(DAP_CANCEL_FLAG, 1); }

// Without an owner nobody can be asked: every volume question is declined.
class DecliningCallBack final : public MultiFileArchiveCallBack {
  public:
    Common::Error DisplayMessage(unsigned, Common::Error error) override { return error; }
};

// The chosen callback class is built only when there is an owner to receive its questions, so
// BackupReadCallback and BackupWriteCallback are never constructed on null here.
template <class CallBack>
std::unique_ptr<MultiFileArchiveCallBack> CallBackFor(ImageArchive* owner) {
    if (owner == nullptr) {
        return std::make_unique<DecliningCallBack>();
    }
    return std::make_unique<CallBack>(owner);
}

}  // namespace

ArchiveFile::ArchiveFile(ImageArchive* owner, std::unique_ptr<rio_dir> directory,
                         const Processor::String& name)
    : ImageStream(owner), directory_(std::move(directory)) {
    SetName(name);
}

ArchiveFile::~ArchiveFile() {
    // The readers and builders read through the directory's files: they go first.
    Destroy();
}

// A stream without a directory counts as an unknown device, so the drive queries in the header can
// be asked of it.
file_type ArchiveFile::Drive() const {
    return directory_ != nullptr ? directory_->DriveType() : FILE_TYPE_UNKNOWN_DEVICE;
}

bool ArchiveFile::GetPath(Processor::String& path) const {
    path = Processor::String(directory_->FullPath());
    path += _GetName();
    return true;
}

bool ArchiveFile::Logon(const Processor::String& user, const Processor::String& password) {
    const file_type drive = Drive();
    if (drive != FILE_TYPE_REMOTE && drive != FILE_TYPE_UNKNOWN_DEVICE) {
        // Other drives need no credentials, so they count as logged on without a request being
        // sent.
        return true;
    }
    set_password_ioctl request;
    // An empty name or password goes as null rather than as an empty string. The pointers borrow
    // from the caller's strings, which outlive the IOCTL call.
    request.user = user.isEmpty() ? nullptr : user.c_str();
    request.password = password.isEmpty() ? nullptr : password.c_str();
    directory_->IOCTL(request);
    const Common::Error error = directory_->GetError();
    return error.Code() == 0 || error.Code() == FILE_UNSUPPORTED ||
           error.Code() == FILE_ALREADY_EXIST;
}

// The disk and network limits are both handed over, and WriteSpeedFor picks by drive type. Without
// an owner there are no settings to read and the speed is 0.
void ArchiveFile::_SetWriteSpeed() {
    const Processor::AutoRef<ImageArchive> owner = _GetOwner();
    if (!owner) {
        write_speed_ = 0;
        return;
    }
    const SpeedSettings disk{.mode = owner->GetDiskSpeedLimitMode(),
                             .limit = owner->GetDiskSpeedLimit()};
    const SpeedSettings network{.mode = owner->GetNetSpeedLimitMode(),
                                .limit = owner->GetNetSpeedLimit()};
    write_speed_ = WriteSpeedFor(Drive(), disk, network);
}

std::int64_t ArchiveFile::GetWriteSpeed() {
    _SetWriteSpeed();
    return write_speed_;
}

std::unique_ptr<ri_file> ArchiveFile::_CreateReader(const PitGuid&, Common::Error& error) {
    const Processor::AutoRef<ImageArchive> owner = _GetOwner();
    std::unique_ptr<ri_file> file =
        OpenMultiFileArchive(directory_.get(), _GetName().c_str(),
                             CallBackFor<BackupReadCallback>(owner), error);
    if (file == nullptr) {
        // A null file with a zero code would look like success to the caller, so a general open
        // error is put in its place.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        EmitMessage(Messages::kSourceFileOpen, _GetName(), error.Code());
    }
    return file;
}

ArchiveOutput ArchiveFile::_CreateWriter(bool& append, std::int64_t split, Common::Error& error) {
    _SetWriteSpeed();
    const Processor::AutoRef<ImageArchive> owner = _GetOwner();
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = owner && owner->GetSilentMediaAllowed();
    parameters.SplitSize = split;
    parameters.WriteSpeed = write_speed_;
    // Caching is allowed only when an owner exists, permits it and the target is a network drive;
    // if one of the three is missing, NoCache is set.
    parameters.NoCache = !(owner && owner->GetCacheNetworkWrite() && IsNetwork());
    // Without an owner nobody answers: every question is declined.
    auto ask = [&owner](const Common::Error& question) {
        return owner ? owner->DisplayWriteMessage(0, question) : question;
    };

    ArchiveOutput output;
    // The loop repeats only for a medium that is not ready. A successful append leaves it with
    // append still true, which also keeps the creation step below from running.
    while (append) {
        output.appended = AppendMultiFileArchive(
            directory_.get(), _GetName().c_str(), CallBackFor<BackupReadCallback>(owner),
            CallBackFor<BackupWriteCallback>(owner), parameters, error);
        if (output.appended != nullptr) {
            break;
        }
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        // A yes means the medium may be ready now, so the same append is tried again. A no raises
        // the cancel flag and returns an empty output without the open message.
        if (error.Code() == FILE_NOT_READY) {
            if (ask(error).Code() == 0) {
                continue;
            }
            CancelThisRun();
            return output;
        }
        // A missing base archive skips this question. For other errors, say a damaged archive, the
        // user is first asked about the existing file, and a no cancels before anything is created
        // over it.
        if (error.Code() != FILE_NOT_FOUND &&
            ask(Common::Error(LINE_TAG, FILE_ALREADY_EXIST)).Code() != 0) {
            CancelThisRun();
            return output;
        }
        // The base archive is missing (or its trouble was waved through):
        // only a yes to starting anew makes this a full archive.
        if (ask(Common::Error(LINE_TAG, FILE_NOT_FOUND)).Code() == 0) {
            EmitMessage(Messages::kTargetCreateIncremental, _GetName());
            // The caller sees the changed flag and learns that the result is a new archive. On a
            // no, append stays true, nothing is created and the empty output is reported below.
            append = false;
        }
        break;
    }
    if (!append) {
        output.created =
            CreateMultiFileArchive(directory_.get(), _GetName().c_str(),
                                   CallBackFor<BackupWriteCallback>(owner), parameters);
    }
    if (output.Empty()) {
        EmitMessage(Messages::kTargetFileOpen, _GetName(), error.Code());
    }
    return output;
}

}  // namespace DaProcessor
