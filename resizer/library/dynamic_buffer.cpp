/*
 * Grows a buffer while keeping its used bytes; a failed allocation throws before the old storage
 * is touched.
 */
#include "resizer/library/dynamic_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "resizer/library/reserror.h"

namespace resizer {

void DynamicBuffer::reserve(std::size_t used, std::size_t needed) {
    if (needed <= capacity_) {
        return;
    }
    // Doubling keeps repeated appends cheap: used 100 and needed 120 give 200. Where doubling
    // would overflow, exactly needed is taken.
    const std::size_t grown = used <= SIZE_MAX / 2 ? std::max(needed, used * 2) : needed;
    std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[grown]);
    if (bigger == nullptr) {
        ThrowNotEnoughMemory();
    }
    if (used != 0) {
        std::memcpy(bigger.get(), data_.get(), std::min(used, capacity_));
    }
    data_ = std::move(bigger);
    capacity_ = grown;
}

}  // namespace resizer
