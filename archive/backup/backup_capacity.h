// The byte total of a backup, counted before its walk: the sizes of the
// source entries the merge will mark new or changed.
//
// Why a walk of its own, and why read-only: the progress needs the total
// before the first item is written, so the source is walked once ahead of
// the backup. The merge writes statuses, names and check values into the
// items it visits; the count only reads the tree (no copy of it is made) and
// asks of each entry the merge's own question (Merger::StatusOfEntry): an
// entry with no item of its name, or whose item was removed, is new; one
// whose kind, modification time or check value moved is changed. Memory is
// one sorted index of a folder's items per folder on the way down.
#pragma once

#include <cstdint>

#include "archive/format/item_tree.h"
#include "file/dir.h"

namespace Archive {

// The bytes of the entries below source that a merge against tree would
// store; 0 when source is null.
std::int64_t CalculateBackupCapacity(const Header::Slot& tree, i_dir* source, bool ciCompare);

}  // namespace Archive
