// The libdeflate side of archive/data_area/deflate_codec.h, built only when
// the build carries libdeflate (QVA_HAVE_LIBDEFLATE).
//
// libdeflate turns a whole buffer into a complete stream at once: it takes no
// dictionary and has no flush. So a segment is deflated without the history
// before it (the window starts empty at each segment, which costs a little
// size; bench/README.md has the figures), and a segment other than its
// stream's last is made joinable afterwards: the final-block bit of its last
// block is cleared and the empty stored block of a sync flush appended, which
// is what a deflater with a flush would have ended it with.
#pragma once

#include <memory>

#include "archive/data_area/deflate_codec.h"

namespace Archive {

// libdeflate's levels, 1 to 12; null when the level is not one of them or
// memory runs out.
std::unique_ptr<SegmentDeflater> CreateLibdeflateDeflater(unsigned level);

}  // namespace Archive
