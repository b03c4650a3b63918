// What the image reader asks of the disk kit: a file-system check of a stored
// partition, building a file system from an image, and the fix-up after a
// plain copy.
//
// Why hooks: the file-system processors live above this layer (they read
// through the image streams defined here), so they register themselves once
// for the process and the reader calls them through this table. Until a kit
// registers, a check answers "Unsupported filesystem", a rebuild "Resize
// impossible", and the fix-up does nothing.
//
// Contract: each hook returns its error and never throws; the partition it
// gets has an image stream as its disk, sector count and file-system type set
// and the caller's cancel flag (which the hook polls: "Operation canceled by
// user"). A check that succeeds marks the partition checked and may fill in
// its file-system fields. Registration is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "resizer/backup/image_list.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/snapshot_volume.h"
#include "resizer/backup/restore_pipeline.h"

namespace resizer {

// How a restored partition is to be formatted: a target file-system type (0:
// none, copy the image as it is) and the progress of the work.
struct FormatParameters {
    std::uint32_t type = FS_NONE;
    ProgressFunction progress = nullptr;
};

struct DiskKitHooks {
    Common::Error (*checkPartitionImage)(PartitionParameters& partition) = nullptr;
    // Builds target's file system from the image described by image (its disk
    // is the image stream, positions relative to it).
    Common::Error (*resizeFromImage)(PartitionParameters& image, PartitionParameters& target,
                                     const FormatParameters& format) = nullptr;
    Common::Error (*fixAfterRestore)(PartitionParameters& target,
                                     const FormatParameters& format) = nullptr;
    // The builder's questions about a partition it images; the partition's
    // disk is the snapshot, from sector 0. The layout: ranges gets pairs
    // (first, end) of areas to copy sector by sector and, last, the block
    // area's first sector; used one bit per block of the block area.
    Common::Error (*getBitmap)(PartitionParameters& partition, NumberArray& ranges, Bitmap& used,
                               bool useBitmap) = nullptr;
    // Sectors before the block area.
    std::uint64_t (*metadataSize)(const PartitionParameters& partition) = nullptr;
    // Updates the incremental hashes (bitmap and 16 bytes per set bit) for
    // the file system as it is now and sets in unchanged the used blocks
    // that did not change since they were taken.
    Common::Error (*getIncrementalHash)(PartitionParameters& partition, const Bitmap& used,
                                        Bitmap& incremental, std::string& values,
                                        Bitmap& unchanged) = nullptr;
};

// Installs the hooks for the whole process (null members: none).
void SetDiskKitHooks(const DiskKitHooks& hooks);

// The calls as the reader makes them: they throw the hook's error.
void CheckPartitionImage(PartitionParameters& partition);
void ResizeFromImage(PartitionParameters& image, PartitionParameters& target,
                     const FormatParameters& format);
void FixAfterRestore(PartitionParameters& target, const FormatParameters& format);
// The builder's calls. Without a kit a partition of type none is one block
// area from sector 0 with no bitmap and no metadata, other types are
// "Unsupported filesystem", and no block counts as unchanged.
void GetBitmap(PartitionParameters& partition, NumberArray& ranges, Bitmap& used, bool useBitmap);
std::uint64_t MetadataSize(const PartitionParameters& partition);
void GetIncrementalHash(PartitionParameters& partition, const Bitmap& used, Bitmap& incremental,
                        std::string& values, Bitmap& unchanged);

}  // namespace resizer
