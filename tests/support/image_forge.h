// The test forge of partition-image archives: a raw partition or disk image
// cut into chunks and compressed, then its chunk map, hash and incremental
// areas, and at the end the image list and trailer, all straight from the
// format primitives of resizer/backup/ and resizer/library/. It makes the
// fixtures of the image tests and fuzz seeds, and reads a partition or disk
// back through the same primitives for round trips.
//
// Blocks of zeros are not stored (their bitmap bit stays clear), and a chunk
// with no stored block is not written (its map entry has size 0). With reuse,
// a chunk whose hash equals a chunk stored before in the same forge is not
// stored again: its entry points back at the older one, as an incremental
// point's map does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file/file.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_list_writer.h"

namespace test_support {

struct ForgedPartition {
    std::string image;  // whole sectors
    resizer::MapGeometry geometry;
    bool keep_hashes = false;
    bool reuse = false;
    // The incremental-hash bitmap and its 16-byte values (one per set bit).
    std::vector<unsigned char> incremental_bitmap;
    std::string incremental_values;
    // Sizes (sector size, count, image sectors, block size) are filled in
    // from the image when 0.
    resizer::PartitionParameters params;
    resizer::ExtraPartitionParameters extra;
};

// A random-access partition image, written through the engine's own
// writable stream into blocks of the archive (the trailer's block size, 4096
// unless set before). With a base (the list index of an earlier random-access
// image of this forge), the new image inherits it and only the sectors that
// differ from the base are written; the base's blocks stay shared.
struct ForgedRandomAccess {
    std::string image;  // whole sectors
    std::uint32_t sector_size = 512;
    std::uint32_t fs_block = 8;  // sectors
    unsigned chunk_bytes = 64 * 1024;
    unsigned algorithm = 1;
    std::optional<unsigned> base;
    resizer::PartitionParameters params;  // sizes filled in from the image
    resizer::ExtraPartitionParameters extra;
};

struct ForgedDisk {
    std::string image;  // whole sectors
    std::uint32_t sector_size = 512;
    std::uint32_t sectors_per_chunk = 16;
    std::uint32_t algorithm = 1;
    resizer::HardDiskParameters params;  // sizes filled in from the image
};

class ImageForge {
  public:
    ImageForge();

    void AddPoint(std::uint32_t time, long zone, const std::string& description,
                  std::uint32_t type, std::optional<std::array<unsigned char, 16>> id = {});
    resizer::PartitionPositions AddPartition(const ForgedPartition& partition);
    resizer::ChunkMapItem AddDisk(const ForgedDisk& disk);
    // The free list's chain head between images is kept in the trailer's
    // carried value (tag 157).
    resizer::PartitionPositions AddRandomAccessPartition(const ForgedRandomAccess& partition);
    // The sequential partition at list index, converted in place into a
    // random-access image of old-format references (a new list item with the
    // same parameters).
    resizer::PartitionPositions AddConvertedPartition(unsigned index);
    // The list and trailer values (description, password, block size).
    resizer::ImageListWriter& List() { return list_; }
    // Writes the list and the trailer; the archive's bytes.
    std::string Finish();
    const std::string& Bytes() const { return bytes_; }

  private:
    resizer::ChunkMapItem Append(const std::string& bytes);

    std::string bytes_;
    resizer::ImageListWriter list_;
    std::vector<std::pair<std::array<unsigned char, 16>, resizer::ChunkMapItem>> stored_;
};

// Text in BOCU-1, the form in which the engine hands descriptions to the list.
std::string Bocu1(const std::u16string& text);

// A partition item read back through its map and chunks: the image's bytes
// (image sectors), chunks not stored reading as zeros.
std::string ReadBackPartition(ri_file* file, const resizer::ImageItem& item,
                              std::uint64_t data_end);
std::string ReadBackDisk(ri_file* file, const resizer::ImageItem& item, std::uint64_t data_end);

}  // namespace test_support
