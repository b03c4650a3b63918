// The restore process of a file archive: its reader restores the point,
// whole or through a selection of the point's tree.
#include <utility>

#include "common/line_tag.h"
#include "file/file_error.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/restore_file.h"

namespace DaProcessor {

// The browsing tree is fetched here, so a null reader leaves root_ as the base class made it.
// DoRestore then refuses to run.
FileRestoreProcessFromFileArchive::FileRestoreProcessFromFileArchive(FileBackupReader* reader,
                                                                     Operation* operation)
    : FileRestoreProcess(operation), reader_(reader) {
    if (reader_ != nullptr)
        root_ = reader_->GetDir();
}

Common::Error FileRestoreProcessFromFileArchive::DoRestore(Processor::ProgressCommit* commit) {
    if (dir_ == nullptr || reader_ == nullptr)
        return Common::Error(LINE_TAG, FILE_RESTORE_ERROR);
    if (cancelled_.load())
        return Common::Error(LINE_TAG, FILE_CANCELED);

    Common::Error error;
    if (WholePoint()) {
        // A null selection asks the reader for the whole point, so no tree has to be built on this
        // road.
        error = reader_->Read(dir_.get(), commit, nullptr, &renames_);
    } else {
        // This is a second tree, separate from root_, and it stays in scope until Read has
        // finished with the selection made from it.
        const std::unique_ptr<ri_dir> tree = reader_->GetDir();
        if (tree == nullptr)
            return Common::Error(LINE_TAG, FILE_CORRUPTED);
        std::unique_ptr<i_dir> selection = SelectPaths(tree.get(), error);
        if (selection == nullptr)
            return error;
        // The reader names what it writes by the selection's top level; with the root left on, it
        // would turn into a folder of the destination.
        selection = UnwrapRoot(std::move(selection), tree.get());
        error = reader_->Read(dir_.get(), commit, selection.get(), &renames_);
    }
    if (error.Code() != 0)
        return error;
    // Reached only when the read succeeded; after an error the renames handed to the reader in
    // renames_ are not scheduled.
    return _ScheduleRename(commit);
}

void FileRestoreProcessFromFileArchive::Cancel() {
    cancelled_.store(true);
    if (reader_ != nullptr)
        reader_->Cancel();
}

}  // namespace DaProcessor
