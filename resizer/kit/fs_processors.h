// The disk kit's file-system processors that the partition-image reader
// calls after it has opened a stored partition: the check of a stored
// partition, the fix-up after a sector restore and the rebuild of a file
// system on a target of another shape.
//
// Why so little: this system's stand-in knows one family of file systems
// (ext2, ext3, ext4, through libext2fs, read-only) and resizes nothing. The
// check reads what a damaged image would break first (superblock, group
// descriptors, block and inode bitmaps); other file-system types pass
// unchecked. A restore onto a target of the image's own type and size is a
// plain copy; any other target is refused before anything is written.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/image_list.h"

namespace resizer::kit {

// Checks the file system on sectors [first_sector, first_sector +
// sector_count) of partition.disk, polling partition.cancel (may be null)
// between reads: ERR_Canceled when it is set; on success the partition is
// marked checked. Damage gives
// ERR_CorruptGroupDescriptor (superblock or descriptors),
// ERR_CorruptBlockBitmap or ERR_CorruptInodeBitmap; a failure of the device
// is given back as it is. Types other than FS_EXT2 and FS_EXT3 pass.
[[nodiscard]] Common::Error CheckPartitionImage(PartitionParameters& partition);

// After a sector-for-sector restore nothing is left to fix here.
[[nodiscard]] Common::Error FixAfterRestore(PartitionParameters& target,
                                            const FormatParameters& format);

// Builds a file system of type format.type on target from the image (its
// disk the image stream, sectors relative to 0): ERR_ResizeImpossible unless
// format.type and target's sector count are the image's and the two devices
// have one sector size, and nothing is written then; otherwise the image's
// sectors are copied to target.disk from target.first_sector, polling
// target.cancel (ERR_Canceled) and reporting (sectors done, sectors in all)
// to format.progress (may be null). A failed write gives ERR_WriteError with
// the device's error nested.
[[nodiscard]] Common::Error ResizeFromImage(PartitionParameters& image,
                                            PartitionParameters& target,
                                            const FormatParameters& format);

}  // namespace resizer::kit
