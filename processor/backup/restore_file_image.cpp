// The restore process of a partition image: the selected entries of the
// mounted partitions are copied by the archive layer's copy activity.
#include <utility>

#include "common/line_tag.h"
#include "file/file_error.h"
#include "processor/backup/arch_progress.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/restore_file.h"

namespace DaProcessor {

FileRestoreProcessFromImage::FileRestoreProcessFromImage(Operation* operation,
                                                         std::unique_ptr<i_dir> contents)
    : FileRestoreProcess(operation) {
    root_ = std::move(contents);
}

FileRestoreProcessFromImage::~FileRestoreProcessFromImage() = default;

void FileRestoreProcessFromImage::SetProcessSecurity(bool process) {
    Flag(kRestoreNoSecurity, !process);
}
void FileRestoreProcessFromImage::SetIsOriginalLocation(bool original) {
    Flag(kRestoreToOrigin, original);
}
void FileRestoreProcessFromImage::SetTouchRestored(bool touch) {
    Flag(kRestoreTouch, touch);
}
void FileRestoreProcessFromImage::SetOverwriteMode(unsigned mode) {
    flags_ = WithOverwriteMode(flags_, mode);
}

Common::Error FileRestoreProcessFromImage::DoRestore(Processor::ProgressCommit* commit) {
    // The run consumes the contents: a process restores once.
    const std::unique_ptr<i_dir> root = std::move(root_);
    if (dir_ == nullptr || root == nullptr)
        return Common::Error(LINE_TAG, FILE_RESTORE_ERROR);

    // No whole-contents road: the empty path selects the whole root.
    Common::Error error;
    std::unique_ptr<i_dir> selection = SelectPaths(root.get(), error);
    if (selection == nullptr)
        return error;
    // The copy names what it writes by the selection's top level, as the
    // file archive's reader does: the contents' root is not a folder of the
    // destination.
    selection = UnwrapRoot(std::move(selection), root.get());

    const std::unique_ptr<::Archive::RestoreCallback> callback =
        CreateRestoreCallback(commit, &renames_);
    {
        Common::Locker<Mutex> hold(mutex_);
        if (cancelled_.load())
            return Common::Error(LINE_TAG, FILE_CANCELED);
        copyOperation_ = ::Archive::CopyDirs(selection.get(), dir_.get(), flags_, callback.get());
        if (copyOperation_ == nullptr)
            return Common::Error(LINE_TAG, FILE_RESTORE_ERROR);
    }
    error = copyOperation_->Execute();
    {
        Common::Locker<Mutex> hold(mutex_);
        copyOperation_.reset();
    }
    if (error.Code() != 0)
        return error;
    return _ScheduleRename(commit);
}

void FileRestoreProcessFromImage::Cancel() {
    Common::Locker<Mutex> hold(mutex_);
    cancelled_.store(true);
    if (copyOperation_ != nullptr)
        copyOperation_->Cancel();
}

}  // namespace DaProcessor
