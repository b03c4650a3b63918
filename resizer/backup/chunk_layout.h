// One chunk of a partition image as stored: the used-block bitmap ((chunk
// blocks + 7) / 8 bytes, bit i set when block i is stored), then the stored
// blocks in ascending order compressed as one unit. A chunk's hash is the MD5
// of its uncompressed form (bitmap, then the raw stored blocks). A disk chunk
// is a run of sector records (u32 sector number, then the sector's bytes),
// compressed as one unit.
//
// Contract: encoding throws what its compressor throws; decoding throws
// "Image corrupted" for a chunk that does not decompress to exactly the
// blocks its bitmap names (or a disk chunk that is not whole records in
// ascending order).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace resizer {

struct ChunkShape {
    std::uint32_t chunk_blocks = 0;
    std::uint32_t block_bytes = 0;  // block size x sector size
    std::uint32_t algorithm = 1;
    unsigned BitmapBytes() const { return (chunk_blocks + 7) / 8; }
};

struct ChunkContent {
    std::vector<unsigned char> bitmap;
    std::string blocks;  // the stored blocks, raw, in order
};

std::string EncodeChunk(const ChunkShape& shape, const ChunkContent& content);
ChunkContent DecodeChunk(const ChunkShape& shape, const std::string& stored);
std::array<unsigned char, 16> ChunkHash(const ChunkContent& content);

struct SectorRecord {
    std::uint32_t sector = 0;
    std::string bytes;
};

std::string EncodeDiskChunk(std::uint32_t algorithm, const std::vector<SectorRecord>& records);
std::vector<SectorRecord> DecodeDiskChunk(std::uint32_t algorithm, std::uint32_t sector_size,
                                          std::uint32_t sectors_per_chunk,
                                          const std::string& stored);

}  // namespace resizer
