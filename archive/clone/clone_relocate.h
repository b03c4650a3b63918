// Moving stored item data from a source archive into a clone: one item's
// chunks copied from a reader to a writer, the whole data area of a point
// copied byte for byte, and the positions of a byte-copied point's items moved
// by the distance its data area moved.
//
// Why the copies are strict: positions in the new headers are computed from
// what was copied. An item's data must begin with its descriptor chunk, and a
// data area copied raw must arrive whole; either failing is damage of the
// source (FILE_CORRUPTED), never a shorter copy whose later positions would
// point at the wrong bytes.
#pragma once

#include <cstdint>

#include "archive/data_area/cached_file.h"
#include "archive/format/chunk_stream.h"
#include "archive/format/errors.h"
#include "archive/format/item_tree.h"
#include "archive/points/pit.h"
#include "archive/points/slider.h"

namespace Archive {

// Copies item's chunks from reader (at the item's data) to writer: the
// descriptor chunk and the chunks behind it, up to the next item's chunk or
// the end-of-data chunk. target receives the first chunk's new position (it
// must stay at its address until the writer's Flush). progress grows by the
// bytes copied, at most the item's size on disk, and moves the slider.
// readerState (may be null) is where the reader keeps its error. A stream
// that ends without the end-of-data chunk is accepted only with endAllowed
// (the old chunk streams), else FILE_CREATE_ERROR.
[[nodiscard]] Error RelocateItemData(const Header::Item& item, Reader& reader, Writer& writer,
                                     ComplexOffset* target, Slider& slider, std::int64_t& progress,
                                     bool endAllowed, file_object* readerState = nullptr);

// Copies length bytes of input from offset on to output as they are; an input
// that ends early is FILE_CORRUPTED. progress grows by the bytes written.
[[nodiscard]] Error CopyRawRange(CachedFile& input, std::int64_t offset, std::int64_t length,
                                 o_file& output, Slider& slider, std::int64_t& progress);

// Moves the positions of point's own items (not dropped, data inside the
// point) so that its data area begins at newOffset.
void CorrectItemsOffset(const PitImpl& point, std::int64_t newOffset);

}  // namespace Archive
