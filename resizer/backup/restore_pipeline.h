// Writes a stored partition image onto a disk: the caller's thread reads the
// stored chunks one after the other, a pool of decompress workers inflates
// them in parallel, and one write worker puts their used blocks on the disk
// and reports progress.
//
// Why three kinds of threads: reading the archive is sequential and cheap,
// inflating is the cost and runs on every processor, and the disk wants one
// writer that writes runs of used blocks (never sector by sector, never the
// unused blocks). Memory is bounded by the two queues' depth, about 4 MiB of
// chunk data each plus 4 jobs, plus one job per worker in progress.
//
// Contract: CopyChunks raises the first failure (engine errors as they are):
// a stored chunk no larger than its bitmap, a bitmap with no used block, a
// chunk that does not inflate to exactly its used blocks or that is larger
// than any chunk of its geometry can be -> "Image corrupted"; a target write
// failure -> "Write error" with the disk's error nested; a set cancel flag ->
// "Operation canceled by user". Chunks written before the failure stay
// written. Chunks reach the disk in whatever order inflating finishes.
#pragma once

#include <cstdint>
#include <vector>

#include "resizer/library/compression_format.h"
#include "resizer/library/simple_disk.h"

namespace resizer {

using ProgressFunction = void (*)(unsigned done, unsigned total);

// The chunk layout of an image stream.
struct ChunkGeometry {
    std::uint32_t chunk_blocks = 0;  // blocks per chunk
    std::uint32_t block_size = 0;    // sectors per block
    std::uint32_t sector_size = 0;   // bytes, a power of two
    compression_algorithm algorithm = 0;
    std::uint32_t alignment = 0;     // stream sectors before partition sector 0

    unsigned BitmapBytes() const { return (chunk_blocks + 7) / 8; }
    std::uint64_t BlockBytes() const { return std::uint64_t{block_size} * sector_size; }
    std::uint64_t ChunkSectors() const { return std::uint64_t{block_size} * chunk_blocks; }
    // The most bytes a stored chunk of this geometry can hold: its bitmap and
    // the compressor's bound for a whole chunk.
    std::uint64_t MaxStoredBytes() const;
};

// Where the stored chunks come from.
class StoredChunks {
  public:
    virtual ~StoredChunks() = default;
    // The chunks with a stored size, in the order they are best read.
    virtual std::vector<unsigned> ReadOrder() const = 0;
    virtual std::uint32_t StoredSize(unsigned chunk) const = 0;
    // Reads the StoredSize(chunk) stored bytes of chunk into buffer; throws.
    virtual void ReadStored(unsigned chunk, void* buffer) = 0;
};

// Writes partition sectors 0 to sectorCount - 1 that the chunks store to
// target sectors targetFirst on; unstored blocks are not written. cancel and
// progress may be null; progress gets (0, total) first, then the sectors of
// each written chunk as it is done, from the write worker's thread. With no
// stored chunk nothing happens at all.
void CopyChunks(const ChunkGeometry& geometry, StoredChunks& chunks, Fdisk::SimpleDisk* target,
                std::uint64_t targetFirst, std::uint64_t sectorCount, volatile bool* cancel,
                ProgressFunction progress);

// The queue depth of both queues: 4 MiB of chunk data, and 4 more jobs.
unsigned RestoreQueueDepth(const ChunkGeometry& geometry);

}  // namespace resizer
