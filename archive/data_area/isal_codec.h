// The ISA-L side of archive/data_area/deflate_codec.h, built only when the build
// carries ISA-L (QVA_HAVE_ISAL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/data_area/deflate_codec.h"

namespace Archive {

// ISA-L's own levels, 0 to 3; null when the level is not one of them or
// memory runs out.
std::unique_ptr<SegmentDeflater> CreateIsalDeflater(unsigned isalLevel);
std::unique_ptr<Inflater> CreateIsalInflater();
std::uint32_t IsalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace Archive
