// The chunk maps of partition and disk images and the areas that go with
// them: how a map area is laid out and read back, the delta coding and byte
// transposition of its entries, the hash area and the incremental-hash area.
//
// A map area is one byte H, an H-byte header store, then the entries
// transposed (byte i of entry j at i x count + j) and compressed as one unit.
// Partition entries are 12 bytes (u64 delta code, u32 stored size), disk
// entries 16 (the same and u32 first sector). The delta is the entry's offset
// minus the end of the stored entry before it; code 2d, or 2(-d) + 1 below 0.
//
// Contract: the readers throw resizer errors. Every size they take from the
// file is bounded before it is used: the area lies within the image data
// (before the list), the geometry is sane (sector size a power of two from 512
// to 64 KiB, block size and chunk blocks not 0, at most 64 MiB per chunk), the
// entry count is at most what the stream's sectors can fill plus 2 and what
// the compressed bytes can inflate to, and every decoded entry ends within
// the image data. Anything else is "Image corrupted" (0x70020), before any
// buffer is sized from it. The writers build the bytes only; where they go is
// their caller's business.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/file.h"
#include "resizer/backup/image_list.h"

namespace resizer {

// Permutes a x b bytes in place: the byte at j x a + i moves to i x b + j.
void Transpond(void* data, unsigned a, unsigned b);

std::uint64_t EncodeDelta(std::uint64_t previous_end, std::uint64_t offset);

struct MapGeometry {
    std::uint32_t sector_size = 512;
    std::uint32_t block_size = 8;   // sectors per block (disks: unused)
    std::uint32_t chunk_blocks = 32;  // blocks per chunk (disks: sectors per chunk)
    std::uint32_t alignment = 0;
    std::uint32_t algorithm = 1;
    bool random_access = false;
    std::uint64_t ChunkSectors() const {
        return static_cast<std::uint64_t>(block_size) * chunk_blocks;
    }
};

struct PartitionMap {
    MapGeometry geometry;
    std::vector<ChunkMapItem> entries;  // absolute offsets; size 0: not stored
    // A random-access image: the header store is kept for its stream, and
    // there are no entries here.
    std::string random_access_header;
};

struct DiskChunkEntry {
    ChunkMapItem chunk;
    std::uint32_t first_sector = 0;
    bool operator==(const DiskChunkEntry&) const = default;
};

struct DiskMap {
    std::uint32_t sector_size = 512;
    std::uint32_t sectors_per_chunk = 0;
    std::uint32_t algorithm = 0;
    std::vector<DiskChunkEntry> entries;
};

// What the readers measure the file's sizes against.
struct MapBounds {
    std::uint64_t stream_sectors = 0;  // partitions: image sectors; disks: sector count
    std::uint64_t data_end = 0;        // the list's offset: where image data ends
};

// The bytes of a partition map area for these entries; trailing entries of
// size 0 are left out.
std::string EncodePartitionMap(const MapGeometry& geometry, const std::vector<ChunkMapItem>& entries);
// The entries part of a map area alone (the first count entries, delta
// coded, transposed and compressed with algorithm), for a writer that keeps
// a header of its own.
std::string EncodePartitionEntries(const std::vector<ChunkMapItem>& entries, std::size_t count,
                                   std::uint32_t algorithm);
// Reads the area from the file, or decodes it from memory.
void ReadPartitionMap(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds,
                      PartitionMap* out);
void DecodePartitionMap(const unsigned char* area, std::uint32_t size, const MapBounds& bounds,
                        PartitionMap* out);

std::string EncodeDiskMap(const DiskMap& map);
std::string EncodeDiskEntries(const std::vector<DiskChunkEntry>& entries, std::uint32_t algorithm);
void ReadDiskMap(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds, DiskMap* out);
void DecodeDiskMap(const unsigned char* area, std::uint32_t size, const MapBounds& bounds,
                   DiskMap* out);

// The hash area must hold 16 bytes for every stored chunk.
void CheckHashArea(const ChunkMapItem& area, const std::vector<ChunkMapItem>& entries,
                   const MapBounds& bounds);

// The incremental-hash area: the block bitmap up to the byte of its last set
// bit, then 16 bytes per set bit. Empty when no bit is set.
std::string EncodeIncrementalArea(const std::vector<unsigned char>& bitmap,
                                  const std::string& values);
// Splits an area into its bitmap and values.
void SplitIncrementalArea(const std::string& area, std::vector<unsigned char>* bitmap,
                          std::string* values);

// Reads an area that the list names, after checking that it lies within
// the image data.
std::string ReadArea(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds);

}  // namespace resizer
