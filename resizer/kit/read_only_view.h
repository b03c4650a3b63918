// A read-only tree seen through the read-write directory interface.
//
// Why: the drive letters of a mounted point (processor/diskadm/
// part_mounter.h) and the kit's mounting hand out rio_dir, while a stored
// partition's file system is only ever readable (resizer/kit/ext_tree.h).
// This view passes every read through and refuses every change with
// FILE_READONLY before it reaches the tree, so nothing a restore or a
// browser asks can write into an archive.
//
// Contract: the view owns the directory it wraps; directories opened from it
// are views too; files, iterators and identifiers are the inner tree's own.
// Errors of the inner directory become the view's.
#pragma once

#include <memory>

#include "file/dir.h"

namespace resizer::kit {

// A new view over dir (taken over); null for null.
rio_dir* ReadOnlyView(ri_dir* dir);

}  // namespace resizer::kit
