/*
 * Joins the reader and the writer of a multi-volume archive into one file object: reads and seeks
 * go to the reader part, writes and flushes to the writer part. AppendMultiFileArchive opens the
 * directory and file space, constructs the object and then calls InitArchive, which must succeed
 * before the object is used. Since both parts share one error state, InitArchive and IOCTL test it
 * between the reader's step and the writer's.
 */
#include "backup/archive_appender.h"

#include <new>
#include <utility>

namespace backupmedia {

MultiFileArchiveAppender::MultiFileArchiveAppender(
    ri_dir* dir, std::unique_ptr<ExtendedFileSpace> filespace, const file_char_t* name,
    std::unique_ptr<MultiFileArchiveCallBack> readCallback,
    std::unique_ptr<MultiFileArchiveCallBack> writeCallback, bool silent)
    : MultiFileArchiveReader(dir, name, std::move(readCallback)),
      MultiFileArchiveWriter(std::move(filespace), name, std::move(writeCallback), silent) {}

void MultiFileArchiveAppender::InitArchive() {
    MultiFileArchiveReader::InitArchive();
    // The writer part gets its reader only after the old archive has been opened without error.
    if (Good()) {
        SetReader(this);
    }
}

void MultiFileArchiveAppender::Read(void* buffer, unsigned size, unsigned& got) {
    MultiFileArchiveReader::Read(buffer, size, got);
}

void MultiFileArchiveAppender::Write(const void* data, unsigned size, unsigned& written) {
    CloseVolumes();
    MultiFileArchiveWriter::Write(data, size, written);
}

void MultiFileArchiveAppender::Flush() {
    CloseVolumes();
    MultiFileArchiveWriter::Flush();
}

void MultiFileArchiveAppender::Truncate(file_off_t) {
    // An earlier error is kept rather than replaced.
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

void MultiFileArchiveAppender::IOCTL(ioctl_argument& request) {
    MultiFileArchiveReader::IOCTL(request);
    if (CurrentError().Code() != FILE_UNSUPPORTED) {
        return;
    }
    // FILE_UNSUPPORTED from the reader only means that the request may be the writer's. It is
    // cleared so that the result left behind is the writer's own.
    ClearError();
    MultiFileArchiveWriter::IOCTL(request);
}

}  // namespace backupmedia

std::unique_ptr<rio_file> AppendMultiFileArchive(
    rio_dir* dir, const file_char_t* name, std::unique_ptr<MultiFileArchiveCallBack> readCallback,
    std::unique_ptr<MultiFileArchiveCallBack> writeCallback,
    const MultiFileArchiveParameters& parameters, Common::Error& error) {
    using namespace backupmedia;
    const file_char_t* file_name = name;
    std::unique_ptr<rio_dir> holder(dir != nullptr ? dir->OpenDirOfFile(file_name) : nullptr);
    if (!holder) {
        error = dir != nullptr ? dir->GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND);
        // A null result must come with an error, so a directory that reports none counts as not
        // found.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        }
        return nullptr;
    }
    std::unique_ptr<ExtendedFileSpace> space(
        CreateFileSpaceWrapper(Clone(holder.get()), parameters));
    if (!space) {
        holder->DiscardError();
        error = Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    std::unique_ptr<MultiFileArchiveAppender> appender(new (std::nothrow) MultiFileArchiveAppender(
        holder.get(), std::move(space), file_name, std::move(readCallback),
        std::move(writeCallback), parameters.SilentMedia));
    if (!appender) {
        error = Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // Given up only now that the appender exists and owns the directory; had the allocation
    // failed, holder would still delete it.
    holder.release();
    appender->InitArchive();
    if (appender->Bad()) {
        error = appender->GetError();
        return nullptr;
    }
    error = Common::Success;
    return appender;
}
