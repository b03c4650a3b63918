// Compression ids of partition images and the bounds of their output, shared
// by the compressors, their readers and the map headers that name them.
#pragma once

#include <cstdint>

namespace resizer {

// The id of a stream's algorithm (u32 in archives).
using compression_algorithm = unsigned;

namespace compression_format {

// The input followed by its Adler-32 (little-endian u32).
inline constexpr compression_algorithm kNone = 0;
// The fast single-block deflate (FastZipCompressor).
inline constexpr compression_algorithm kFast = 1;
// zlib levels 0 to 9 are ids 2 to 11.
inline constexpr compression_algorithm kZlibLevel0 = 2;
inline constexpr compression_algorithm kZlibLevel9 = 11;
inline constexpr compression_algorithm kLast = kZlibLevel9;
constexpr int ZlibLevel(compression_algorithm algorithm) {
    return static_cast<int>(algorithm - kZlibLevel0);
}

// The map-header tag whose marker says "algorithm 0"; absent means a zlib
// stream.
inline constexpr unsigned kUncompressedMarkerTag = 99;

// Output bounds for n input bytes, saturated at the u32 range (no chunk comes
// near it; a saturated bound can never be met by a buffer of that size).
constexpr unsigned SaturatedBound(std::uint64_t bound) {
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(bound);
}
constexpr unsigned NoneBound(unsigned n) {
    return SaturatedBound(std::uint64_t{n} + 4);
}
constexpr unsigned FastBound(unsigned n) {
    return SaturatedBound(std::uint64_t{n} + n / 13107 + 11);
}
constexpr unsigned ZlibBound(unsigned n) {
    return SaturatedBound(std::uint64_t{n} + n / 1000 + 12);
}

// The zlib stream around the fast form: header bytes (32 KiB window, fastest
// level, no dictionary) and the Adler-32 trailer, big-endian.
inline constexpr unsigned char kZlibHeader0 = 0x78;
inline constexpr unsigned char kZlibHeader1 = 0x01;
inline constexpr unsigned kAdlerBytes = 4;
// Stored deflate blocks carry at most this many bytes each.
inline constexpr unsigned kMaxStoredBlock = 65535;

}  // namespace compression_format
}  // namespace resizer
