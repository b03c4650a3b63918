// The source side of cloning points in time: the byte ranges of the source
// archive that the kept points' maps reference, and where each range landed
// in the target.
//
// Why: a clone moves chunks in their stored form without decompressing them,
// so all it needs to know is which bytes to copy and how an old offset maps
// to a new one. Chunks that touch or overlap are merged into one range, so
// neighbouring chunks are copied with one seek and a chunk that several maps
// share is copied once.
//
// Contract: AddImageItem reads a disk's or partition's map through the
// checked map readers (chunk_map.h), so every entry it takes lies within the
// image data; it throws resizer errors. Ranges are disjoint, ascending and
// separated by at least one byte once SortChunks ran. GetNewOffset refuses
// ("Image corrupted") an offset outside every range, in a range not copied
// yet, or a chunk that would run past its range's end.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mutex.h"
#include "file/file.h"
#include "resizer/backup/image_list.h"

namespace resizer {

struct CloneChunkItem {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

class CloneInputStream {
  public:
    // file stays the caller's; file_lock (may be null) is held around each
    // access to it; data_end is where the source's image data ends.
    CloneInputStream(ri_file* file, std::uint64_t data_end, Mutex* file_lock = nullptr)
        : file_(file), data_end_(data_end), file_lock_(file_lock) {}

    // Collects the chunks that the map of a disk or partition item references.
    void AddImageItem(const ImageItem& item);
    // Adds one stored chunk (size 0 is ignored).
    void AddChunk(std::uint64_t offset, std::uint64_t size);
    // Merges the collected chunks into ranges; none is copied yet.
    void SortChunks();

    std::size_t Size() const { return ranges_.size(); }
    const CloneChunkItem& Range(std::size_t index) const { return ranges_[index]; }
    std::uint64_t GetSizeChunksInBytes() const { return total_; }
    // The number of ranges that start at or before offset.
    std::size_t GetLastChunkIndexByOffset(std::uint64_t offset) const;
    // Records where range index starts in the target and returns it.
    const CloneChunkItem& GetItem(std::uint64_t new_offset, std::size_t index);
    // Where the stored chunk (offset, size) of the source lies in the target.
    std::uint64_t GetNewOffset(std::uint64_t old_offset, std::uint64_t size) const;

  private:
    ri_file* file_;
    std::uint64_t data_end_;
    Mutex* file_lock_;
    std::vector<CloneChunkItem> chunks_;  // as collected, before SortChunks
    std::vector<CloneChunkItem> ranges_;
    std::vector<std::uint64_t> new_offsets_;  // all bits set: not copied yet
    std::uint64_t total_ = 0;
};

}  // namespace resizer
