/*
 * Gives AlignedBuffer its storage: each reset frees the old block first, so contents are not
 * carried over.
 */
#include <cstdlib>

#include "resizer/library/reserror.h"
#include "resizer/library/snapshot_volume.h"

namespace resizer {

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

void AlignedBuffer::Init(std::size_t size, std::size_t alignment) {
    reset(size, alignment);
}

void AlignedBuffer::reset(std::size_t size, std::size_t alignment) {
    std::free(data_);
    // Emptied before allocating, so a throw below leaves an empty buffer and no pointer to freed
    // memory.
    data_ = nullptr;
    size_ = 0;
    if (size == 0) {
        return;
    }
    if (alignment < 8) {
        alignment = 8;
    }
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    data_ = std::aligned_alloc(alignment, rounded);
    if (data_ == nullptr) {
        ThrowNotEnoughMemory();
    }
    // The requested size, not the rounded one: 1000 bytes at alignment 512 allocate 1024.
    size_ = size;
}

}  // namespace resizer
