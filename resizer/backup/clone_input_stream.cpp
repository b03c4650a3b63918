/*
 * Gathers the chunks that image maps reference, merges them into ascending ranges and translates
 * source offsets into target offsets. AddImageItem and AddChunk fill a list that SortChunks turns
 * into ranges, with a parallel list of target offsets. The caller takes each range through GetItem
 * and copies it, and GetNewOffset answers from what GetItem recorded. SortChunks must follow the
 * last addition, since it rebuilds the ranges from the chunks collected since its previous run.
 */
#include "resizer/backup/clone_input_stream.h"

#include <algorithm>
#include <limits>

#include "resizer/backup/chunk_map.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

// No real target position reaches this value, so it can mark a range without a separate flag.
constexpr std::uint64_t kNotCopied = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void CloneCorrupt() {
    throw Error(ERR_CorruptImage);
}

}  // namespace

void CloneInputStream::AddChunk(std::uint64_t offset, std::uint64_t size) {
    if (size != 0) {
        chunks_.push_back({offset, size});
    }
}

void CloneInputStream::AddImageItem(const ImageItem& item) {
    Common::Locker<Mutex> hold(file_lock_);
    switch (item.kind) {
        case ImageItem::kDisk: {
            if (item.disk_map.size == 0) {
                return;  // a disk imaged with no sectors
            }
            DiskMap map;
            ReadDiskMap(file_, item.disk_map, {item.disk.last_sector + 1, data_end_}, &map);
            for (const DiskChunkEntry& e : map.entries) {
                AddChunk(e.chunk.offset, e.chunk.size);
            }
            return;
        }
        case ImageItem::kPartition: {
            PartitionMap map;
            ReadPartitionMap(file_, item.positions.map,
                             {item.partition.image_sectors, data_end_}, &map);
            // A random-access image keeps its chunks in block storage, which
            // a clone does not carry.
            if (map.geometry.random_access) {
                CloneCorrupt();
            }
            for (const ChunkMapItem& e : map.entries) {
                AddChunk(e.offset, e.size);
            }
            return;
        }
        default:
            CloneCorrupt();
    }
}

void CloneInputStream::SortChunks() {
    std::sort(chunks_.begin(), chunks_.end(),
              [](const CloneChunkItem& a, const CloneChunkItem& b) { return a.offset < b.offset; });
    ranges_.clear();
    for (const CloneChunkItem& chunk : chunks_) {
        // Touching or overlapping chunks join the range before them.
        if (!ranges_.empty() && chunk.offset <= ranges_.back().offset + ranges_.back().size) {
            CloneChunkItem& last = ranges_.back();
            // The larger end wins. A range (100, 300) stays at 300 bytes when chunk (150, 50)
            // joins it and grows to 400 with chunk (400, 100), which touches its end.
            last.size = std::max(last.size, chunk.offset + chunk.size - last.offset);
        } else {
            ranges_.push_back(chunk);
        }
    }
    chunks_.clear();
    chunks_.shrink_to_fit();
    new_offsets_.assign(ranges_.size(), kNotCopied);
    total_ = 0;
    for (const CloneChunkItem& range : ranges_) {
        total_ += range.size;
    }
}

std::size_t CloneInputStream::GetLastChunkIndexByOffset(std::uint64_t offset) const {
    // For ranges starting at 100, 500 and 900, offset 500 gives 2 and offset 99 gives 0.
    return static_cast<std::size_t>(
        std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                         [](std::uint64_t at, const CloneChunkItem& r) { return at < r.offset; }) -
        ranges_.begin());
}

const CloneChunkItem& CloneInputStream::GetItem(std::uint64_t new_offset, std::size_t index) {
    // From here on GetNewOffset accepts this range, so the caller must copy it whole.
    new_offsets_[index] = new_offset;
    return ranges_[index];
}

std::uint64_t CloneInputStream::GetNewOffset(std::uint64_t old_offset, std::uint64_t size) const {
    const std::size_t after = GetLastChunkIndexByOffset(old_offset);
    if (after == 0) {
        CloneCorrupt();
    }
    const CloneChunkItem& range = ranges_[after - 1];
    const std::uint64_t within = old_offset - range.offset;
    // The middle test comes before the subtraction in the last one, which would otherwise wrap
    // around.
    if (new_offsets_[after - 1] == kNotCopied || within > range.size ||
        size > range.size - within) {
        CloneCorrupt();
    }
    // With range (100, 400) copied to 1000, the chunk at 150 is now at 1050.
    return new_offsets_[after - 1] + within;
}

}  // namespace resizer
