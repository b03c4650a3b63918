/*
 * Looks an image up by index in the base reader's list and either answers its kind as a number,
 * with 0 for an index that has no item, or copies its stored record into the caller's objects.
 */
#include "resizer/backup/image_opener.h"

#include "resizer/library/reserror.h"

namespace resizer {

unsigned BackupImageOpener::ImageKind(unsigned index) const {
    const ImageItem* item = GetByIndex(index);
    return item == nullptr ? 0 : static_cast<unsigned>(item->kind);
}

void BackupImageOpener::GetHardDiskImageParameters(unsigned index, HardDiskParameters& disk,
                                                   ChunkMapItem& diskMap) const {
    const ImageItem* item = GetByIndex(index);
    // The kind is tested before anything is copied, so on a throw the caller's objects keep what
    // they held.
    if (item == nullptr || item->kind != ImageItem::kDisk) {
        throw Error(ERR_InvalidFileSystem);
    }
    disk = item->disk;
    diskMap = item->disk_map;
}

void BackupImageOpener::GetPartitionImageParameters(unsigned index,
                                                    PartitionParameters& partition,
                                                    ExtraPartitionParameters& extra,
                                                    PartitionPositions& positions) const {
    const ImageItem* item = GetByIndex(index);
    if (item == nullptr || item->kind != ImageItem::kPartition) {
        throw Error(ERR_InvalidFileSystem);
    }
    partition = item->partition;
    extra = item->extra;
    positions = item->positions;
}

}  // namespace resizer
