// The read cache through which every reader of an archive's stored bytes reads
// the archive file: three 64 KiB windows, refilled least recently used first.
//
// A refill never reads beyond the end of the archive volume that holds its
// position: the cache asks the source for that volume's bounds (GVBN) when a
// position leaves the bounds it knows, so one refill costs one read of one
// volume file. A source that does not know volumes (FILE_UNSUPPORTED) is one
// volume without end.
//
// A hit hands out a pointer into the window without copying; it stays valid
// until the next Read. Failures of the source become the cache's sticky error
// and end all further reads. One thread at a time; no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/format.h"
#include "file/file.h"

namespace Archive {

class CachedFile : public file_object {
  public:
    // source is not owned and must outlive the cache.
    explicit CachedFile(ri_file* source);

    // The cached bytes from offset on, and in got how many there are up to the
    // end of that window; null (got 0) at the end of the data, for a negative
    // offset, or on a failure (in the cache's error).
    const unsigned char* Read(file_off_t offset, unsigned& got);
    // When the window used last holds offset, it becomes the most recently
    // used (the 2.x reader's Seek).
    void Next(file_off_t offset);

    // The LRU list: three 3-bit buffer numbers, position 0 the lowest.
    static unsigned FindLru(unsigned list, unsigned buffer);
    static unsigned UpdateLru(unsigned list, unsigned from, unsigned to);

  private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        file_off_t start = 0;
        file_off_t end = 0;
    };

    // Learns the bounds of the volume holding offset; false on a failure.
    bool LearnVolume(file_off_t offset);

    ri_file* source_;
    unsigned lru_ = read_cache::kInitialLru;
    unsigned current_ = 0;
    file_off_t volume_start_ = 0;
    file_off_t volume_end_ = 0;
    Buffer buffers_[read_cache::kWindows];
};

}  // namespace Archive
