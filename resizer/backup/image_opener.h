// The list reader with the archive's image lookups: kinds and stored records
// by image index.
#pragma once

#include "resizer/backup/image_list_reader.h"

namespace resizer {

class BackupImageOpener : public ImageListReader {
  public:
    // file stays the caller's. Nothing is read until LoadImageList.
    explicit BackupImageOpener(ri_file* file) : ImageListReader(file) {}

    // 0 no such image, 1 point in time, 2 hard disk, 3 partition.
    unsigned ImageKind(unsigned index) const;
    // The stored records; "Invalid format" when image index does not exist
    // or is of another kind.
    void GetHardDiskImageParameters(unsigned index, HardDiskParameters& disk,
                                    ChunkMapItem& diskMap) const;
    virtual void GetPartitionImageParameters(unsigned index, PartitionParameters& partition,
                                             ExtraPartitionParameters& extra,
                                             PartitionPositions& positions) const;
    // Where the image data ends: the list's offset.
    std::uint64_t DataEnd() const { return ListArea().offset; }
};

}  // namespace resizer
