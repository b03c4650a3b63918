// The byte total of a backup, counted before its walk: the sizes of the
// source entries the merge marks new or changed.
//
// Why on a copy: the merge writes statuses, names and check values into the
// items it visits, so the count walks a deep copy of the tree (and its own
// copy of the source directory) and leaves the header's tree as it was.
#pragma once

#include <cstdint>

#include "archive/item_tree.h"
#include "file/dir.h"

namespace Archive {

// Walks a merge of tree's items (copied) against source; 0 when source is
// null.
std::int64_t CalculateBackupCapacity(const Header::Slot& tree, i_dir* source, bool ciCompare);

}  // namespace Archive
