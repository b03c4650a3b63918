// The read-only file tree of an ext2, ext3 or ext4 file system on a sector
// device: the disk kit's mounting of a stored partition, for browsing it and
// copying files out of it.
//
// Why its own tree: the partition is read where it lies (an image stream
// inside an archive, a device), never mounted by the kernel, so its names,
// attributes and data come from the file system's own structures through
// libext2fs (resizer/kit/ext_volume.h).
//
// Contract: the tree is read-only whatever the caller asks: it offers only
// the ri_ interfaces, and the volume under it refuses every write. It never
// follows a symbolic link (a link is an item of type FILE_TYPE_SYMLINK whose
// target is only reported), refuses names holding "/" or a zero unit and the
// name "..", and does not list "." and "..". Paths given to OpenDirOfFile are
// split at "/" and walked component by component under the same rules.
// Everything made from the root shares the volume; the device must outlive
// all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "resizer/library/simple_disk.h"

namespace resizer::kit {

// Mounts the file system on sectors [first, first + count) of disk. A device
// that holds no ext file system gives ERR_UnsupportedFS, one whose
// superblock or group descriptors are damaged ERR_InvalidFileSystem, one with
// features the library cannot read ERR_UnsupportedFSVersion; a failure of the
// device is given back as it is.
[[nodiscard]] Common::Error MountExtFileSystem(Fdisk::SimpleDisk* disk, std::uint64_t first,
                                               std::uint64_t count, std::unique_ptr<ri_dir>& root);

// The same over a whole device the tree keeps: it lives as long as anything
// made from the root (directories, iterators, files), whoever goes last.
// The root names itself rootName (native bytes), so that a copy of it has a
// folder name to take.
[[nodiscard]] Common::Error MountExtFileSystem(std::shared_ptr<Fdisk::SimpleDisk> disk,
                                               const std::string& rootName,
                                               std::unique_ptr<ri_dir>& root);

}  // namespace resizer::kit
