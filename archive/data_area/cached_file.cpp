/*
 * Serves reads at arbitrary offsets from a few buffered windows and goes to the source only when
 * no window holds the offset. A miss positions the source, makes sure the volume bounds cover the
 * offset, overwrites the window at the low end of the recency list and records the range it now
 * holds. Read leaves that list as it is; Next reorders it, so recency follows use only when
 * callers pair the two.
 */
#include "archive/data_area/cached_file.h"

#include <algorithm>
#include <limits>

#include "file/ioctl_requests.h"

namespace Archive {

namespace {

constexpr unsigned kLruMask = (1u << read_cache::kLruBits) - 1;

}  // namespace

CachedFile::CachedFile(ri_file* source) : source_(source) {
    for (Buffer& buffer : buffers_) {
        buffer.data.reset(new unsigned char[read_cache::kWindowSize]);
    }
}

const unsigned char* CachedFile::Read(file_off_t offset, unsigned& got) {
    got = 0;
    if (Bad() || offset < 0) {
        return nullptr;
    }
    for (unsigned i = 0; i < read_cache::kWindows; ++i) {
        Buffer& buffer = buffers_[i];
        if (buffer.start <= offset && offset < buffer.end) {
            current_ = i;
            got = static_cast<unsigned>(buffer.end - offset);
            return buffer.data.get() + (offset - buffer.start);
        }
    }

    // The volume request carries no offset, so the source has to stand at this one before
    // LearnVolume asks.
    source_->Seek(offset);
    if ((offset < volume_start_ || offset >= volume_end_) && !LearnVolume(offset)) {
        return nullptr;
    }

    current_ = lru_ & kLruMask;
    Buffer& buffer = buffers_[current_];
    file_off_t left = 0;
    // With a volume ending at 100000 and offset 90000, the refill is 10000 bytes. An end that does
    // not lie beyond offset gives no usable limit, so a full window is requested.
    if (__builtin_sub_overflow(volume_end_, offset, &left) || left < 1 ||
        left > read_cache::kWindowSize) {
        left = read_cache::kWindowSize;
    }
    // The window's end must stay a valid offset.
    left = std::min<file_off_t>(left, std::numeric_limits<file_off_t>::max() - offset);
    const auto count = static_cast<unsigned>(left);
    unsigned read = 0;
    source_->Read(buffer.data.get(), count, read);
    if (source_->Bad()) {
        SetError(source_->GetError());
        read = 0;
    }
    // The old contents may be overwritten by now; an empty range matches no offset and keeps a
    // later Read from serving them.
    if (read == 0) {
        buffer.start = buffer.end = 0;
        return nullptr;
    }
    buffer.start = offset;
    buffer.end = offset + read;
    got = read;
    return buffer.data.get();
}

bool CachedFile::LearnVolume(file_off_t offset) {
    get_volume_bounds_ioctl request;
    source_->IOCTL(request);
    const file_error error = source_->Bad() ? source_->GetError() : file_error();
    if (error.Code() == 0) {
        volume_start_ = request.start;
        if (__builtin_add_overflow(request.start, request.size, &volume_end_)) {
            volume_end_ = std::numeric_limits<file_off_t>::max();
        }
        return true;
    }
    if (error.Code() == FILE_UNSUPPORTED) {
        volume_start_ = 0;
        volume_end_ = std::numeric_limits<file_off_t>::max();
        return true;
    }
    SetError(error);
    return false;
}

void CachedFile::Next(file_off_t offset) {
    const Buffer& buffer = buffers_[current_];
    if (buffer.start <= offset && offset < buffer.end) {
        lru_ = UpdateLru(lru_, FindLru(lru_, current_), read_cache::kWindows - 1);
    }
}

// Stopping at zero still places buffer 0 correctly when it is on top: in octal 021 it is found at
// position 2.
unsigned CachedFile::FindLru(unsigned list, unsigned buffer) {
    unsigned position = 0;
    while (list != 0 && (list & kLruMask) != buffer) {
        list >>= read_cache::kLruBits;
        ++position;
    }
    return position;
}

// Octal 210 holds buffers 0, 1, 2 from position 0 up. Moving position 0 to 2 closes the gap,
// giving 021, then puts buffer 0 on top: the order is now 1, 2, 0.
unsigned CachedFile::UpdateLru(unsigned list, unsigned from, unsigned to) {
    if (from == to) {
        return list;
    }
    const unsigned bits = read_cache::kLruBits;
    const unsigned entry = (list >> (from * bits)) & kLruMask;
    // Remove the entry: the ones above it move down one position.
    const unsigned below_from = list & ((1u << (from * bits)) - 1);
    const unsigned above_from = list >> ((from + 1) * bits);
    list = below_from | above_from << (from * bits);
    // Insert it at to: the ones at and above to move up one position.
    const unsigned below_to = list & ((1u << (to * bits)) - 1);
    const unsigned from_to = list >> (to * bits);
    return below_to | entry << (to * bits) | from_to << ((to + 1) * bits);
}

}  // namespace Archive
