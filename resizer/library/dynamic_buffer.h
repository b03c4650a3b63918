// A growable byte buffer that reports exhaustion as NotEnoughMemory.
//
// The metadata store's builder appends record after record; the buffer grows
// geometrically so that appending stays linear, and an allocation that fails
// throws the image code's own out-of-memory error rather than depending on
// any allocator handler.
#pragma once

#include <cstddef>
#include <memory>

namespace resizer {

class DynamicBuffer {
  public:
    DynamicBuffer() noexcept = default;
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    unsigned char* data() noexcept { return data_.get(); }
    const unsigned char* data() const noexcept { return data_.get(); }
    std::size_t capacity() const noexcept { return capacity_; }

    // Makes the capacity at least needed: when it is smaller, grows it to the
    // larger of needed and twice used, keeping the first used bytes.
    // Throws NotEnoughMemory when the memory cannot be had.
    void reserve(std::size_t used, std::size_t needed);

  private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
};

}  // namespace resizer
