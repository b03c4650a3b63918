// The points in time of a file archive as browser items: each answers the
// point interface (number, description, time, identifier, type) and its two
// texts, and the walk over them goes oldest first.
//
// A point item refers to the reader's opened archive without owning it and
// must not outlive the reader. It keeps its index: an item made before more
// points were appended keeps its number, and one whose index is beyond the
// archive's present count answers number 0.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/utils/browser.h"

namespace Archive {
class EssenceImpl;
}

namespace DaProcessor {

// The operations' point type of an archive increment type: incremental 1,
// differential 2, full 0; -1 for any other stored value.
int PitTypeOf(std::uint32_t incrementType);

// The walk over the points of archive (not owned; may be null: an empty walk).
std::unique_ptr<Processor::Browser::Iterator> CreateFileArchivePitIterator(
    ::Archive::EssenceImpl* archive);

}  // namespace DaProcessor
