// The walk over a source directory that a file backup makes: depth first, an
// item before its children, the items of each directory in the order its
// iterator gives them, folders (file types FILE_TYPE_DIRECTORY and above)
// opened with OpenDir by iterator. A selection directory (archive/select/sel_dir.h)
// is walked like any other tree.
//
// Failures do not end the walk by themselves: a directory that cannot be
// listed, a listing that fails on the way, an item whose attributes fail or
// a folder that does not open is put to the visitor, which decides.
#pragma once

#include "common/error.h"
#include "file/dir.h"
#include "file/dir_iterator.h"

namespace Archive {

class DirWalkVisitor {
  public:
    DirWalkVisitor() = default;
    DirWalkVisitor(const DirWalkVisitor&) = delete;
    DirWalkVisitor& operator=(const DirWalkVisitor&) = delete;
    virtual ~DirWalkVisitor();

    // The item item stands on, in dir, level deep (0: an item of the top
    // directory). folder: the item opened as a directory, null for the other
    // items and for a folder that did not open. False leaves the folder's
    // contents out.
    virtual bool Visit(unsigned level, i_dir& dir, i_dir::iterator& item, i_dir* folder) = 0;
    // A failure in dir (of its listing, or of its current item); true goes on
    // with the next item. Default: stop.
    virtual bool OnError(i_dir& dir, const Common::Error& error);
};

// Walks top. The error the visitor stopped at, or success.
[[nodiscard]] Common::Error WalkDir(i_dir& top, DirWalkVisitor& visitor);

}  // namespace Archive
