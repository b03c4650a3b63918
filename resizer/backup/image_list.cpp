/*
 * Builds the three kinds of item, keeps them in stored order, and converts time zones to and from
 * their stored code. Each Add method fills only the fields of its kind and hands the item to
 * Append, which takes ownership. Items live on the heap, so a returned reference stays valid while
 * the list grows.
 */
#include "resizer/backup/image_list.h"

#include <cstring>

#include "resizer/backup/image_format.h"

namespace resizer {

ImageItem& ImageList::Append(std::unique_ptr<ImageItem> item) {
    items_.push_back(std::move(item));
    return *items_.back();
}

ImageItem& ImageList::AddPointInTime(std::uint32_t time, long zone, const char* description,
                                     unsigned length, std::uint32_t backup_type,
                                     const unsigned char id[16]) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ImageItem::kPoint;
    item->time = time;
    item->zone = zone;
    // A null description leaves the field unset, which differs from an empty text.
    if (description != nullptr) {
        item->description.emplace(description, length);
    }
    item->backup_type = backup_type;
    std::memcpy(item->id.data(), id, 16);
    return Append(std::move(item));
}

ImageItem& ImageList::AddHardDisk(const HardDiskParameters& disk, const ChunkMapItem& map) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ImageItem::kDisk;
    item->disk = disk;
    item->disk_map = map;
    return Append(std::move(item));
}

ImageItem& ImageList::AddPartition(const PartitionParameters& partition,
                                   const ExtraPartitionParameters& extra,
                                   const PartitionPositions& positions) {
    auto item = std::make_unique<ImageItem>();
    item->kind = ImageItem::kPartition;
    item->partition = partition;
    item->extra = extra;
    item->positions = positions;
    return Append(std::move(item));
}

ImageItem* ImageList::GetByIndex(unsigned index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

// Zero and positive minutes get even codes, negative ones odd: 60 gives 120, -60 gives 121.
// Unknown is tested first, being itself a positive number.
std::uint32_t EncodeZone(long zone) {
    if (zone == format::kZoneUnknown) {
        return format::kZoneUnknownCode;
    }
    if (zone >= 0) {
        return static_cast<std::uint32_t>(zone) * 2;
    }
    return static_cast<std::uint32_t>(-zone) * 2 + 1;
}

long DecodeZone(std::uint32_t code) {
    // Without this test, code 1 would come out as 0 minutes.
    if (code == format::kZoneUnknownCode) {
        return format::kZoneUnknown;
    }
    const long minutes = static_cast<long>(code / 2);
    return (code & 1) != 0 ? -minutes : minutes;
}

}  // namespace resizer
