/*
 * Opens an archive for reading or writing and holds the resulting reader or builder. A derived
 * location supplies the raw file or the volume writer; this code then tries the file-archive kind
 * and the image kind and keeps the one that fits. Each opening first destroys what was held
 * before. The owning archive is reached through a weak reference, asked which kind it is and
 * whether a failed opening should be retried. Image objects can be handed over to the engine,
 * after which the stream no longer counts them as its own.
 */
#include "processor/backup/stream.h"

#include <utility>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "processor/backup/messages.h"

namespace DaProcessor {

ImageStream::ImageStream(ImageArchive* owner) : owner_(owner) {}

ImageStream::~ImageStream() = default;

bool ImageStream::Logon(const Processor::String&, const Processor::String&) { return true; }

bool ImageStream::GetPath(Processor::String&) const { return false; }

bool ImageStream::GetUsername(Processor::String&) const { return false; }

bool ImageStream::GetPassword(Processor::String&) const { return false; }

std::int64_t ImageStream::GetWriteSpeed() { return 0; }

// The reference may come back empty when the archive is gone, so callers test it before use. While
// held, it keeps the archive alive.
Processor::AutoRef<ImageArchive> ImageStream::_GetOwner() const {
    return owner_.GetResultRef();
}

void ImageStream::Close() {
    // A caught image reader or builder is the engine's already; what the
    // stream still holds is its own and goes with it.
    image_builder_.reset();
    image_reader_.reset();
    file_builder_.reset();
    file_reader_.reset();
    writer_ = nullptr;
}

// writer_ points to an object under the builder, so it is cleared together with the builder to
// avoid a dangling pointer. Readers are left as they are.
void ImageStream::DestroyBuilder() {
    image_builder_.reset();
    file_builder_.reset();
    writer_ = nullptr;
}

void ImageStream::Destroy() {
    DestroyBuilder();
    image_reader_.reset();
    file_reader_.reset();
}

// After release a second call returns null and Destroy no longer touches the reader. caught_ stays
// true until the next image reader or builder is attempted.
BackupImageReader* ImageStream::CatchReader() {
    caught_ = true;
    return image_reader_.release();
}

BackupImageBuilder* ImageStream::CatchBuilder() {
    caught_ = true;
    return image_builder_.release();
}

// Only objects still held count, so a stream whose only object was caught answers 2.
int ImageStream::GetStatus() const {
    if (image_builder_ != nullptr || file_builder_ != nullptr) {
        return 1;
    }
    if (image_reader_ != nullptr || file_reader_ != nullptr) {
        return 0;
    }
    return 2;
}

// Any earlier reader or builder is gone even when this call fails.
bool ImageStream::CreateReader(const PitGuid& pit, Common::Error& error) {
    Destroy();
    error = Common::Error();
    std::unique_ptr<ri_file> file;
    for (;;) {
        file = _CreateReader(pit, error);
        if (file != nullptr) {
            break;
        }
        // A location must say why it gave no file. Without a reason there is
        // nothing a retry could change, and asking would loop for ever with
        // a hook that answers success.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, Common::CreateMessageCode(Messages::kInternalError.module, Messages::kInternalError.code));
            return false;
        }
        // The hook's answer replaces the error: a code of 0 means try the file again, anything
        // else ends the attempt and is what the caller sees. Without an owner the original error
        // stands, so there is no retry.
        const Processor::AutoRef<ImageArchive> owner = _GetOwner();
        error = owner ? owner->DisplayOpenMessage(error) : error;
        if (error.Code() != 0) {
            return false;
        }
    }
    // The same file is offered to the image reader next, so this order needs the file-archive
    // attempt to leave it in place when it does not succeed.
    file_reader_ = _CreateFileBackupReader(file);
    if (file_reader_ != nullptr) {
        return true;
    }
    // Not a file archive: perhaps a partition-image archive.
    image_reader_ = _CreateReader(file);
    return image_reader_ != nullptr;
}

// Any nonzero type asks the location to append. If type 2 is requested and the location makes a
// new archive, append comes back false and the file builder receives type 0, a full point.
bool ImageStream::CreateBuilder(unsigned type, std::int64_t split, Common::Error& error) {
    Destroy();
    error = Common::Error();
    bool append = type != 0;
    ArchiveOutput output = _CreateWriter(append, split, error);
    if (!append) {
        type = 0;  // the location made a new archive instead
    }
    if (output.Empty()) {
        return false;
    }
    // The pointer is taken before output is passed to a builder, which receives it by reference
    // and owns the writer afterwards.
    o_file* writer = output.Writer();
    const Processor::AutoRef<ImageArchive> owner = _GetOwner();
    const bool file_kind = owner && owner->IsFileArchive();
    const bool image_kind = owner && owner->IsImageArchive();
    if (!image_kind) {
        file_builder_ = _CreateFileBackupBuilder(output, type, error);
    }
    // An image archive gets only the image builder and a file archive only the file builder. When
    // the owner claims neither kind, or is gone, the file builder is tried first and the image
    // builder is the fallback.
    if (image_kind || (!file_kind && file_builder_ == nullptr)) {
        image_builder_ = _CreateBuilder(output, append);
    }
    if (image_builder_ == nullptr && file_builder_ == nullptr) {
        return false;
    }
    // Set only once a builder exists, since that builder keeps the writer alive. On the failing
    // returns writer_ stays null from Destroy.
    writer_ = writer;
    return true;
}

std::unique_ptr<BackupImageBuilder> ImageStream::_CreateBuilder(ArchiveOutput& output,
                                                                bool append) {
    // A new builder belongs to the stream until CatchBuilder is called, so the mark left by an
    // earlier one is cleared.
    caught_ = false;
    std::unique_ptr<BackupImageBuilder> builder;
    const Common::Error error = OpenImageBuilder(output, append, &builder);
    if (error.Code() != 0) {
        EmitMessage(Messages::kTargetCreate, error.Code());
        return nullptr;
    }
    return builder;
}

std::unique_ptr<FileBackupBuilder> ImageStream::_CreateFileBackupBuilder(ArchiveOutput& output,
                                                                         unsigned type,
                                                                         Common::Error& error) {
    return CreateFileBackupBuilder(output, type, error);
}

// The error code goes out in a message and the caller gets only null, so CreateReader can return
// false without this failure in its error argument.
std::unique_ptr<BackupImageReader> ImageStream::_CreateReader(std::unique_ptr<ri_file>& file) {
    caught_ = false;
    std::unique_ptr<BackupImageReader> reader;
    const Common::Error error = OpenImageReader(file, &reader);
    if (error.Code() != 0) {
        EmitMessage(Messages::kSourceCreate, error.Code());
        return nullptr;
    }
    return reader;
}

std::unique_ptr<FileBackupReader> ImageStream::_CreateFileBackupReader(
    std::unique_ptr<ri_file>& file) {
    return CreateFileBackupReader(file);
}

bool ImageStream::SetSplitOptions(std::int64_t split) {
    if (writer_ == nullptr) {
        return false;
    }
    const Processor::AutoRef<ImageArchive> owner = _GetOwner();
    set_split_ioctl request;
    request.volume_size = split;
    // Without an owner the request carries 0, the same as an owner that does not allow it.
    request.silent_media_allowed = owner && owner->GetSilentMediaAllowed() ? 1 : 0;
    request.write_speed = GetWriteSpeed();
    writer_->IOCTL(request);
    // The request's outcome is read from the writer's state afterwards, so false means the writer
    // is not good after the change.
    return writer_->Good();
}

}  // namespace DaProcessor
