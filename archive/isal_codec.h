// The ISA-L side of archive/deflate_codec.h, built only when the build
// carries ISA-L (QVA_HAVE_ISAL).
#pragma once

#include <memory>

#include "archive/deflate_codec.h"

namespace Archive {

// ISA-L's own levels, 0 to 3; null when the level is not one of them or
// memory runs out.
std::unique_ptr<SegmentDeflater> CreateIsalDeflater(unsigned isalLevel);
std::unique_ptr<Inflater> CreateIsalInflater();

}  // namespace Archive
