// Reading a sparse file without reading its holes: the file is read extent by
// extent (SEEK_DATA / SEEK_HOLE), and the bytes of a hole are produced as zeros
// without a read, so backing up a large, mostly empty file costs its data, not
// its size.
//
// Only files that can hold holes are read this way: a file whose allocated
// blocks cover its size is read plainly, as is one on a file system that does
// not report extents. The layout is looked at once the first read has come
// back full, so a small file is read with no call beyond its reads. The
// extent found last is remembered while the reads go on; whoever moves the
// descriptor's position otherwise calls Forget().
#pragma once

#include <sys/types.h>

class sparse_reader {
  public:
    // Reads at most size bytes at the descriptor's position, as read(2) does;
    // false with errno set when a system call failed. got is short only at the
    // end of the file or of an extent.
    bool Read(int descriptor, void* buffer, unsigned size, unsigned& got);
    // The descriptor's position or content changed behind the reader's back.
    void Forget() noexcept { extent_known_ = false; }

  private:
    enum class layout : unsigned char { unknown, plain, sparse };

    // The extent at the descriptor's position; false when the file is to be
    // read plainly after all, or on a failure (errno set, failed_ true).
    bool FindExtent(int descriptor);

    layout layout_ = layout::unknown;
    unsigned reads_ = 0;  // full reads while the layout is unknown
    bool extent_known_ = false;
    bool extent_is_data_ = false;
    bool failed_ = false;
    off_t position_ = 0;  // the descriptor's position while an extent is known
    off_t extent_end_ = 0;
};
