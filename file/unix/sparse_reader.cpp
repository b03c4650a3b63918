#include "file/unix/sparse_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr off_t kBlockUnit = 512;  // the unit of st_blocks

// A file whose allocated blocks do not cover its size may have holes.
bool MayHaveHoles(int descriptor) {
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_blocks * kBlockUnit < status.st_size;
}

}  // namespace

bool sparse_reader::FindExtent(int descriptor) {
    failed_ = false;
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (position < 0) {
        layout_ = layout::plain;
        return false;
    }
    const off_t data = ::lseek(descriptor, position, SEEK_DATA);
    if (data < 0) {
        if (errno != ENXIO) {
            layout_ = layout::plain;  // no extents here; the position has not moved
            return false;
        }
        // No data from here on: a hole up to the end, or the end itself.
        struct stat status;
        if (::fstat(descriptor, &status) != 0) {
            failed_ = true;
            return false;
        }
        extent_is_data_ = false;
        extent_end_ = std::max(position, status.st_size);
    } else if (data > position) {
        extent_is_data_ = false;
        extent_end_ = data;
    } else {
        const off_t hole = ::lseek(descriptor, position, SEEK_HOLE);
        if (hole < 0) {
            failed_ = true;
            return false;
        }
        extent_is_data_ = true;
        extent_end_ = hole;
    }
    // SEEK_DATA and SEEK_HOLE move the position: back to where the read starts.
    if (::lseek(descriptor, position, SEEK_SET) < 0) {
        failed_ = true;
        return false;
    }
    position_ = position;
    extent_known_ = true;
    return true;
}

bool sparse_reader::Read(int descriptor, void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (layout_ == layout::unknown && reads_ != 0) {
        // Looked at only once a read came back full: a file that ends within
        // its first read costs no look at its layout.
        layout_ = MayHaveHoles(descriptor) ? layout::sparse : layout::plain;
    }
    ++reads_;
    if (layout_ == layout::sparse && (!extent_known_ || position_ >= extent_end_)) {
        extent_known_ = false;
        if (!FindExtent(descriptor) && failed_) {
            return false;
        }
    }
    if (layout_ != layout::sparse || !extent_known_) {
        const ssize_t result = ::read(descriptor, buffer, size);
        if (result < 0) {
            return false;
        }
        got = static_cast<unsigned>(result);
        if (layout_ == layout::unknown && got < size) {
            reads_ = 0;  // short: not worth a look yet
        }
        return true;
    }
    const auto wanted = static_cast<unsigned>(std::min<off_t>(size, extent_end_ - position_));
    if (wanted == 0) {
        return true;  // the end of the file
    }
    if (extent_is_data_) {
        const ssize_t result = ::read(descriptor, buffer, wanted);
        if (result < 0) {
            extent_known_ = false;
            return false;
        }
        got = static_cast<unsigned>(result);
        if (got < wanted) {
            extent_known_ = false;  // the file shrank: look again next time
        }
    } else {
        if (::lseek(descriptor, position_ + wanted, SEEK_SET) < 0) {
            extent_known_ = false;
            return false;
        }
        std::memset(buffer, 0, wanted);
        got = wanted;
    }
    position_ += got;
    return true;
}
