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

#include "common/error.h"
#include "resizer/backup/image_list.h"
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
};

// Installs the hooks for the whole process (null members: none).
void SetDiskKitHooks(const DiskKitHooks& hooks);

// The calls as the reader makes them: they throw the hook's error.
void CheckPartitionImage(PartitionParameters& partition);
void ResizeFromImage(PartitionParameters& image, PartitionParameters& target,
                     const FormatParameters& format);
void FixAfterRestore(PartitionParameters& target, const FormatParameters& format);

}  // namespace resizer
