// The table of contents of a partition-image archive in memory: an ordered
// list of images, each a point in time or, under the point before it, a hard
// disk or a partition imaged at that moment, with the records that describe
// them. The list writer and reader (image_list_writer.h, image_list_reader.h)
// store and load it; the parameter codecs (image_params.h) turn the records
// into tag-length-value stores. The records are carried for the disk kit's
// file-system processors: this layer keeps every field so that an archive
// read and written again loses nothing, and interprets only what it needs
// (sizes, positions, the file-system type).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "resizer/library/simple_disk.h"


namespace resizer {

// A stored area of the archive: its offset and size in bytes.
struct ChunkMapItem {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    bool operator==(const ChunkMapItem&) const = default;
};

// The three stored areas of a partition image.
struct PartitionPositions {
    ChunkMapItem map;
    ChunkMapItem hashes;
    ChunkMapItem incremental;
    bool operator==(const PartitionPositions&) const = default;
};

using SystemName = std::array<char16_t, 256>;  // zero-terminated, at most 255 units

enum fs_type : std::uint32_t {
    FS_NONE = 0,
    FS_REISER4 = 1,
    FS_REISER = 2,
    FS_JFS = 3,
    FS_EXT3 = 4,
    FS_EXT2 = 5,
    FS_XFS = 6,
    FS_NTFS = 7,
    FS_HPFS = 8,
    FS_FAT16 = 9,
    FS_FAT32 = 10,
    FS_LSWAP = 11,
};

struct HardDiskParameters {
    std::uint32_t value = 0;          // tag 73
    bool flag = false;                // marker 105
    std::uint64_t last_sector = 0;    // stored as the sector count
    Fdisk::Locus geometry;            // cylinders derived on reading
    std::uint32_t sector_size = 0;    // tag 2
    bool has_optional = false;        // presence of tag 76
    std::uint8_t optional = 0;
    std::uint32_t kind = 0;           // 0..11, one marker each
    std::uint32_t values[3] = {};     // tags 85..87
    char text[64] = {};               // tag 88, zero-terminated
    std::uint32_t layout = 2;         // 2 or 3 (marker 128)
    SystemName system_name = {};      // tag 129
    std::uint32_t stored_sectors = 0;  // tag 7
    bool stored_flag = false;          // marker 152
};

// The file-system area of a partition record; which fields are stored
// depends on the file-system type.
struct FileSystemArea {
    std::uint32_t table[8] = {};  // ntfs: tag 102; fat: tag 54
    std::uint32_t ntfs_values[6] = {};  // tags 108..113
    std::uint32_t ntfs_value = 0;       // tag 100
    bool ntfs_flag = false;             // marker 53
    std::uint32_t ext_first = 0;        // tag 49
    std::uint32_t ext_second = 0;       // tag 51
    bool ext_flag = false;              // marker 50
    std::uint8_t fat_value = 0;         // tag 55
    std::uint32_t jfs_first = 0;        // tag 153
    std::uint32_t jfs_second = 0;       // tag 154
};

struct PartitionParameters {
    Fdisk::SimpleDisk* disk = nullptr;
    std::uint32_t sector_size = 0;
    std::uint32_t first_sector = 0;
    std::uint32_t sector_count = 0;
    std::uint32_t positions[4] = {};  // only the first is stored
    volatile bool* cancel = nullptr;
    std::uint32_t type = FS_NONE;
    std::uint32_t types_set = 0;  // flat form only
    Common::Error check_result;
    std::uint32_t flags = 0;          // bits 0..6
    std::uint32_t image_sectors = 0;  // absent: the sector count
    std::uint32_t block_size = 1;     // sectors per block; absent: 1
    std::uint32_t values20[3] = {};
    std::uint32_t options_mask = 0;
    std::uint32_t value27 = 0;
    std::uint8_t value28 = 0;
    std::uint32_t values29[5] = {};
    std::uint8_t text_area[64] = {};
    std::uint8_t identifier[16] = {};
    std::uint64_t flat_value = 0;  // flat form only
    bool checked = true;
    std::uint64_t value36 = 0;
    std::uint32_t values37[12] = {};
    FileSystemArea area;
};

struct ExtraPartitionParameters {
    bool sector_by_sector = false;
    bool flag56 = false;
    bool flag57 = false;
    std::uint32_t hide_mode = 0;  // 0, 1 or 2
    std::uint8_t value60 = 0;
    std::int8_t signed_values[9] = {127, 127, 127, 127, 127, 127, 127, 127, 127};
    std::uint32_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    std::uint8_t identifier[16] = {};
    SystemName system_name = {};
    std::uint32_t previous_index = 0;  // tag 159
};

// What a later writer (the appender) hangs on an item.
class ImageItemAdditions {
  public:
    virtual ~ImageItemAdditions() = default;
};

struct ImageItem {
    enum Kind : std::uint32_t { kPoint = 1, kDisk = 2, kPartition = 3 };
    Kind kind = kPoint;
    // A point in time.
    std::uint32_t time = 0;
    long zone = 0;  // in minutes, as the builder took it; 0x7FFFFFFF: unknown
    std::uint32_t display_time = 0xFFFFFFFF;
    std::optional<std::string> description;  // 8-bit, or FF FE + UTF-16LE + NUL
    std::uint32_t backup_type = 0;
    std::array<unsigned char, 16> id = {};
    // A hard disk.
    HardDiskParameters disk;
    ChunkMapItem disk_map;
    // A partition.
    PartitionParameters partition;
    ExtraPartitionParameters extra;
    PartitionPositions positions;

    std::unique_ptr<ImageItemAdditions> additions;
};

class ImageList {
  public:
    ImageList() = default;
    virtual ~ImageList() = default;
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    ImageItem& AddPointInTime(std::uint32_t time, long zone, const char* description,
                              unsigned length, std::uint32_t backup_type,
                              const unsigned char id[16]);
    ImageItem& AddHardDisk(const HardDiskParameters& disk, const ChunkMapItem& map);
    ImageItem& AddPartition(const PartitionParameters& partition,
                            const ExtraPartitionParameters& extra,
                            const PartitionPositions& positions);
    // Null past the end.
    ImageItem* GetByIndex(unsigned index) const;
    unsigned GetCount() const { return static_cast<unsigned>(items_.size()); }
    ImageItem* GetFirst() const { return GetByIndex(0); }

  protected:
    ImageItem& Append(std::unique_ptr<ImageItem> item);

  private:
    std::vector<std::unique_ptr<ImageItem>> items_;
};

// The trailer's values besides the list's position.
class ImageStreamInfo {
  public:
    virtual ~ImageStreamInfo() = default;

    std::uint32_t block_size = 0;  // tag 3
    std::uint32_t carried = 0x7FFFFFFF;  // tag 157, carried unchanged
    // The newest point's description: 8-bit text, or FF FE + UTF-16LE + NUL.
    std::optional<std::string> description;
};

// Time zones as stored: minutes zigzag-coded, 1 for unknown.
std::uint32_t EncodeZone(long zone);
long DecodeZone(std::uint32_t code);

}  // namespace resizer
