// The position of stored data: the archive offset of a raw deflate stream (3.x
// data) or of a chunk (2.x stream), and the offset inside that stream's
// unpacked bytes (always 0 for 2.x positions). Every reader and writer of
// stored data passes positions as this pair.
#pragma once

#include <cstdint>

namespace Archive {

struct ComplexOffset {
    std::int64_t ZStreamOffset = 0;
    std::int64_t UnpackedOffset = 0;

    constexpr ComplexOffset() noexcept = default;
    constexpr ComplexOffset(std::int64_t zstream, std::int64_t unpacked) noexcept
        : ZStreamOffset(zstream), UnpackedOffset(unpacked) {}

    // The pair, compared lexicographically with signed comparisons.
    friend constexpr bool operator<(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return a.ZStreamOffset != b.ZStreamOffset ? a.ZStreamOffset < b.ZStreamOffset
                                                  : a.UnpackedOffset < b.UnpackedOffset;
    }
    friend constexpr bool operator>(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return b < a;
    }
    friend constexpr bool operator<=(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return !(b < a);
    }
    friend constexpr bool operator>=(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return !(a < b);
    }
    friend constexpr bool operator!=(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return a < b || b < a;
    }
    friend constexpr bool operator==(const ComplexOffset& a, const ComplexOffset& b) noexcept {
        return !(a != b);
    }
};

}  // namespace Archive
