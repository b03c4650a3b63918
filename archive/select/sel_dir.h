// Selections walked as a directory: what a file backup (or a selective
// restore) was asked to take, turned into one tree that begins at the root of
// all drives (GUIFiles(), OpenSpecialDir(FILE_TYPE_MACHINE_ROOT)) and reaches
// every selected item through the chain of its parent directories, and handed
// out as an ordinary read-only directory of the file layer.
//
// Why a tree: the backup walks one directory (archive/backup/dir_walk.h) and names
// its top-level items by full path, so selected items that lie inside each
// other must merge into one tree (a file inside a directory that is selected
// whole is not taken twice; a directory selected twice is one directory),
// and everything between the root and a selected item must be there so that
// the walk reaches it. Below a selected directory the real directory is
// listed when it is walked, through a filter that decides which entries are
// taken. Entries of the selection directory back themselves up from their
// real places ('BKUP'), so the backup reads the real items.
//
// The selection never follows a link of the local tree: a symbolic link is
// taken as the link. Only trees that report directory links as folders
// (FILE_TYPE_JUNCTION, FILE_TYPE_DIR_SYMLINK) have them stand for their
// target when they are selected as an item, and never when they are listed.
//
// Inputs are borrowed: the tree keeps copies of what it uses. A built tree is
// read by one thread at a time: a clone of a selection directory shows the
// same nodes, so a walk on another thread takes CloneForThread instead.
// Errors of the real items reach the user through the sticky errors of the
// selection directory and its iterators.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

namespace Archive {

class FileFilterer;
class DirSnapshotCreator;

// Borrowed pairs; an empty identifier names the directory itself.
using DAIList = std::list<i_dir::dir_and_ident>;

// A directory and an identifier (may be empty: the directory itself), owned.
struct DirAndIdent {
    std::unique_ptr<i_dir> dir;
    std::unique_ptr<file_identifier> ident;

    i_dir::dir_and_ident Borrow() const noexcept { return {dir.get(), ident.get()}; }
};

// The items asked of the filterer, moved onto snapshots with a creator (may
// be null). A new directory owned by the caller; null when a step of the
// build failed or no item could be found any more (FILE_NOT_FOUND), the
// reason stored through error when given. An item whose entry has gone is
// left out.
std::unique_ptr<i_dir> CreateSelectedDir(const DAIList& items, const FileFilterer& filterer,
                                         const DirSnapshotCreator* creator, Common::Error* error);

// The included items without the excluded ones: nothing but the excluded
// items is left out of a listing. Null when nothing could be included (with
// FILE_NOT_FOUND through error when given); failures of single items are
// dropped.
std::unique_ptr<i_dir> CreateSelectedDir(const DAIList& included, const DAIList& excluded,
                                         Common::Error* error);

// Paths inside dir (separators: those dir's IsPathSeparator accepts). An
// empty include list, or one empty path, means the whole of dir. Null for the
// whole of dir without exclusions (nothing to select: use dir itself), and
// null with FILE_NOT_FOUND through error when paths were given and none of
// them exists. Paths that do not exist are dropped.
std::unique_ptr<i_dir> CreateSelectedDir(i_dir* dir, const std::list<std::u16string>& include,
                                         const std::list<std::u16string>& exclude,
                                         Common::Error* error);

// A new object for dir that another thread may walk while dir stays in use
// on this one: for a selection directory, one over a copy of its tree (the
// nodes keep the sticky errors of their real folders and what they looked up
// lazily); for any other tree its Clone, whose objects keep their state to
// themselves. Null for null; a failure leaves its reason on dir.
std::unique_ptr<i_dir> CloneForThread(i_dir* dir);

// The pair that names path inside root: the directory holding its last
// component and the component's identifier (when ident is given), or a
// directory alone. Trailing separators are ignored. False, with the holders
// empty, when the path cannot be found.
bool FindInDirectory(i_dir* root, const file_char_t* path, std::unique_ptr<i_dir>* dir,
                     std::unique_ptr<file_identifier>* ident);

// Each path found inside root, in order, appended to out; the others are
// dropped.
void ResolvePaths(i_dir* root, const std::list<std::u16string>& paths, std::list<DirAndIdent>& out);

}  // namespace Archive
