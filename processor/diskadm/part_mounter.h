// Showing the partitions of a disk holder (a computer, a disk, or the disk
// of a point in time of an image archive) as one directory tree: every
// partition under the holder gets a drive letter in the kit's drive-letter
// root (processor/diskadm/mount_manager.h), and opening a letter mounts that
// partition's file system (MountAnyFileSystem, da_api/mount_fs.h) on first
// use.
//
// Letters: a partition keeps its own letter (any case) when it is free; the
// others take the free letters from 'C' up, in browsing order; partitions
// left when 'Z' is passed are not shown. A mount that gives nothing is tried
// again at the next open; a mounted root whose error is set stays, and its
// letter opens nothing. A mounted file system stays mounted until the
// mounter is deleted.
#pragma once

#include <list>
#include <memory>

#include "file/dir.h"
#include "processor/diskadm/disk_model.h"

namespace DaProcessor {

class Mounter {
  public:
    virtual ~Mounter() = default;
    // The root of the mounted tree, owned by the mounter.
    virtual rio_dir* GetRoot() = 0;
};

// A new mounter over the partitions under `holder`; null when there is none.
std::unique_ptr<Mounter> MountPartitions(Holder* holder);

// Appends the partitions under `holder` to `out`, in browsing order (depth
// first through its disks), and answers how many it appended. The current
// objects of the property interface are as before afterwards.
unsigned GetPartitionList(Holder* holder, std::list<Processor::AutoRef<Partition>>& out);

}  // namespace DaProcessor
