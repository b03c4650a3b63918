// The stream of a hard-disk image: sectors arrive in ascending order, each
// becomes a record (its number and bytes), and every sectors-per-chunk
// records make one chunk, compressed, written and padded at once; the disk
// map lists the chunks with their first sector.
//
// Contract: throws resizer errors; a sector below the next expected one and a
// chunk past the maximum count are the caller's faults (internal errors).
// Used by one thread; it writes through the builder's output file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resizer/backup/chunk_layout.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/library/compression.h"

namespace resizer {

class DiskOutputStream {
  public:
    DiskOutputStream(StreamWrapper& output, std::uint32_t sectorSize,
                     std::uint32_t sectorsPerChunk, std::uint64_t maxChunks,
                     compression_algorithm algorithm);
    // count sectors from first, bytes count x sector size.
    void Write(std::uint64_t first, const void* data, std::uint64_t count);
    void CloseChunk();
    // Closes the last chunk and writes the map; its position goes to area.
    void WriteMap(ChunkMapItem& area);

  private:
    StreamWrapper& output_;
    DiskMap map_;
    std::uint64_t maxChunks_;
    std::uint64_t next_ = 0;  // the lowest sector still accepted
    std::vector<SectorRecord> pending_;
};

}  // namespace resizer
