// What the image builder needs of the disk kit to image a source it is given
// by path: the source opened read-only (refused while the kernel has it
// mounted read-write: without a snapshot service here, nothing would keep the
// file system still while it is read), the whole device described as one
// partition, and the used blocks of an ext2/3/4 file system on it.
//
// Why here: the builder sits below this folder and asks through the hooks of
// resizer/backup/disk_kit_hooks.h (RegisterDiskKit installs GetExtBitmap).
//
// Contract: every function returns its error and throws nothing. A device
// that holds no ext file system, or one whose blocks do not cover the device
// exactly, is described as type none and imaged sector by sector, so no
// sector of the source is ever left out.
#pragma once

#include <memory>

#include "common/error.h"
#include "resizer/backup/image_list.h"
#include "resizer/kit/file_disk.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/snapshot_volume.h"

namespace resizer::kit {

// ERR_SnapshotError (0x70021) when path, or the loop device over it, is
// mounted read-write; otherwise the device or file opened read-only.
[[nodiscard]] Common::Error OpenImageSource(const char* path, std::unique_ptr<FileDisk>& disk);

// The whole of disk as one partition record: ERR_InvalidPartitionSize
// (0x70006) for 2^32 sectors or more, which the list cannot hold.
[[nodiscard]] Common::Error DescribeWholeDevice(FileDisk& disk, PartitionParameters& partition);

// The layout of the ext file system on the partition: ranges [0] (the block
// area from sector 0) and one bit per file-system block, set when used (all
// of them without useBitmap).
[[nodiscard]] Common::Error GetExtBitmap(PartitionParameters& partition, NumberArray& ranges,
                                         Bitmap& used, bool useBitmap);

}  // namespace resizer::kit
