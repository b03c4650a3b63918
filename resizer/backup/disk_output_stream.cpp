/*
 * Gathers sectors as records in memory and writes them out a compressed chunk at a time, noting
 * each chunk's place in a map that stays in memory until the end. Write closes a chunk as soon as
 * it is full; CloseChunk may also end one early, leaving it short. WriteMap comes last, since
 * chunks written after it would not be in the stored map.
 */
#include "resizer/backup/disk_output_stream.h"

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_diskBackward{kInternalErrorCode,
                                     "Internal error: attempt to seek in DiskOutputStream backward"};
constinit StaticError g_diskTooMany{kInternalErrorCode, "Internal error: too many sectors"};

}  // namespace

DiskOutputStream::DiskOutputStream(StreamWrapper& output, std::uint32_t sectorSize,
                                   std::uint32_t sectorsPerChunk, std::uint64_t maxChunks,
                                   compression_algorithm algorithm)
    : output_(output), maxChunks_(maxChunks) {
    map_.sector_size = sectorSize;
    map_.sectors_per_chunk = sectorsPerChunk;
    map_.algorithm = algorithm;
}

void DiskOutputStream::Write(std::uint64_t first, const void* data, std::uint64_t count) {
    // Gaps are fine, overlaps are not: after 5 sectors from 10, a write at 15 or 40 is taken, one
    // at 14 refused.
    if (first < next_) {
        throw Error(g_diskBackward);
    }
    const auto* bytes = static_cast<const char*>(data);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Tested only when a record would open a chunk: with 2 chunks of 4 records allowed, the
        // eighth sector still fits and the ninth throws.
        if (pending_.empty() && map_.entries.size() >= maxChunks_) {
            throw Error(g_diskTooMany);
        }
        pending_.push_back({static_cast<std::uint32_t>(first + i),
                            std::string(bytes + i * map_.sector_size, map_.sector_size)});
        if (pending_.size() == map_.sectors_per_chunk) {
            CloseChunk();
        }
    }
    next_ = first + count;
}

void DiskOutputStream::CloseChunk() {
    if (pending_.empty()) {
        return;
    }
    const std::string stored = EncodeDiskChunk(map_.algorithm, pending_);
    DiskChunkEntry entry;
    entry.first_sector = pending_.front().sector;
    // Taken before the write moves the position; the size leaves out the padding.
    entry.chunk = ChunkMapItem{static_cast<std::uint64_t>(output_.GetPosition()),
                               static_cast<std::uint32_t>(stored.size())};
    output_.Write(stored.data(), static_cast<unsigned>(stored.size()));
    output_.WritePadding();
    map_.entries.push_back(entry);
    pending_.clear();
}

void DiskOutputStream::WriteMap(ChunkMapItem& area) {
    CloseChunk();
    const std::string bytes = EncodeDiskMap(map_);
    area = ChunkMapItem{static_cast<std::uint64_t>(output_.GetPosition()),
                        static_cast<std::uint32_t>(bytes.size())};
    output_.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace resizer
