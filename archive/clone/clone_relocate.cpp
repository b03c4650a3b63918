/*
 * Moves item data into a clone's output, either chunk by chunk or as raw bytes. RelocateItemData
 * takes the chunks of one item from a reader and writes them through a writer until the item ends,
 * with CopyChunk moving the bytes of each. CopyRawRange copies a packed range unchanged, after
 * which CorrectItemsOffset shifts the positions in the tree to match the new place. Both ways of
 * copying advance the caller's progress counter and its slider as they go.
 */
#include "archive/clone/clone_relocate.h"

#include <algorithm>

#include "archive/format/format.h"
#include "file/file_error.h"

namespace Archive {

using Header::Item;

namespace {

// Passed to CreateRawData as the length. CopyChunk does not rely on it and asks the block for its
// real length.
constexpr unsigned kDefaultBlock = 0xFFFFFFFFu;

// Copies one chunk's bytes; the chunk writer ends when it is released.
Common::Error CopyChunk(i_file& chunk, FileWriter& sink, std::int64_t size, std::int64_t& done,
                        Slider& slider, std::int64_t& progress) {
    for (;;) {
        std::unique_ptr<raw_data> block = sink.CreateRawData(kDefaultBlock);
        if (block == nullptr || block->GetData() == nullptr) {
            return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        unsigned got = 0;
        chunk.Read(block->GetData(), block->GetLength(), got);
        if (chunk.Bad()) {
            return chunk.GetError();
        }
        if (got == 0) {
            return {};
        }
        // The block is cut to what was read, otherwise its unused rest would be written too.
        block->SetLength(got);
        sink.Write(std::move(block));
        if (sink.Bad()) {
            return sink.GetError();
        }
        // Progress per item is capped at its size, and done carries over from chunk to chunk. With
        // size 1000, done 900 and 300 bytes read, progress grows by 100.
        if (done < size) {
            const std::int64_t step = std::min<std::int64_t>(got, size - done);
            done += step;
            progress += step;
            slider.SetCurrentPos(progress);
        }
    }
}

}  // namespace

Error RelocateItemData(const Item& item, Reader& reader, Writer& writer, ComplexOffset* target,
                       Slider& slider, std::int64_t& progress, bool endAllowed,
                       file_object* readerState) {
    const std::int64_t size = item.GetSizeOnDisk();
    std::int64_t done = 0;
    bool first = true;
    for (;;) {
        char id = 0;
        std::unique_ptr<i_file> chunk = reader.NextChunk(id);
        // The current format's reader hands out no stream for the end marker.
        if (static_cast<unsigned char>(id) == static_cast<unsigned char>(CHUNK_END_OF_DATA)) {
            if (first) {
                return Common::Error(LINE_TAG, FILE_CORRUPTED);
            }
            return {};
        }
        // The stream ran out where another chunk was expected.
        bool ended = chunk == nullptr;
        // A state that is both bad and empty is treated as the end of the stream, not as an error.
        if (chunk == nullptr && readerState != nullptr && readerState->Bad() &&
            !readerState->Empty()) {
            return readerState->GetError();
        }
        if (chunk != nullptr && chunk->Bad()) {
            if (!chunk->Empty()) {
                return chunk->GetError();
            }
            ended = true;
        }
        if (ended) {
            // Running out is a normal end only where the caller allows it and at least one chunk
            // was copied.
            if (endAllowed && !first) {
                return {};
            }
            return Common::Error(LINE_TAG, endAllowed ? FILE_CORRUPTED : FILE_CREATE_ERROR);
        }
        const auto kind = static_cast<unsigned char>(id);
        if (first && id != CHUNK_FILE_DESC) {
            return Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        // A later chunk with an id above 100 ends the item and is not copied: 100 still belongs to
        // it, 101 does not. As kind is unsigned, ids over 127 end it too.
        if (!first && kind > 100) {
            return {};
        }
        std::unique_ptr<FileWriter> sink;
        // Only the first chunk gets the target, so the recorded position is where the item begins.
        if (Common::Error error = writer.CreateChunk(sink, id, first ? target : nullptr);
            error.Code() != 0) {
            return error;
        }
        if (sink == nullptr) {
            return Common::Error(LINE_TAG, FILE_CREATE_ERROR);
        }
        if (sink->Bad()) {
            return sink->GetError();
        }
        if (Common::Error error = CopyChunk(*chunk, *sink, size, done, slider, progress);
            error.Code() != 0) {
            return error;
        }
        // The chunk has to be ended before the next one is created on the same writer.
        sink.reset();
        first = false;
    }
}

Error CopyRawRange(CachedFile& input, std::int64_t offset, std::int64_t length, o_file& output,
                   Slider& slider, std::int64_t& progress) {
    if (length < 0) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    std::int64_t remaining = length;
    while (remaining > 0) {
        unsigned got = 0;
        const unsigned char* bytes = input.Read(offset, got);
        if (bytes == nullptr || got == 0) {
            if (input.Bad() && !input.Empty()) {
                return input.GetError();
            }
            // The input ends inside the data area.
            return Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        // The last read may reach past the range. With 100 bytes remaining and 4096 received, only
        // 100 are written.
        const auto take = static_cast<unsigned>(std::min<std::int64_t>(got, remaining));
        unsigned put = 0;
        output.Write(bytes, take, put);
        if (output.Bad()) {
            return output.GetError();
        }
        // A short write can come without a bad state, so the count is compared as well.
        if (put != take) {
            return Common::Error(LINE_TAG, FILE_WRITE_ERROR);
        }
        offset += take;
        remaining -= take;
        progress += take;
        slider.SetCurrentPos(progress);
    }
    return {};
}

namespace {

void ShiftOwn(Header::Slot& slot, std::int64_t delta) {
    for (const std::unique_ptr<Item>& item : slot.GetItems()) {
        // The children of a dropped item are skipped too, as the whole subtree stays out of the
        // new header.
        if (item->IsFlagsSetted(Item::FLAG_LEFT_OUT)) {
            continue;
        }
        if (!item->IsFlagsSetted(Item::FLAG_DATA_OUTSIDE)) {
            ComplexOffset moved = item->GetOffset();
            moved.ZStreamOffset = Header::WrappingSub(moved.ZStreamOffset, delta);
            item->SetOffset(moved);
        }
        ShiftOwn(*item, delta);
    }
}

}  // namespace

void CorrectItemsOffset(const PitImpl& point, std::int64_t newOffset) {
    const PitInfo& info = point.GetInfo();
    // With both offsets equal the point has no data area, so there is nothing to shift.
    if (info.PitOffset == info.HeaderOffset) {
        return;
    }
    Header::Manager* header = point.GetHeader();
    Header::Slot* tree = header != nullptr ? header->GetTree() : nullptr;
    if (tree != nullptr) {
        // The shift is old start minus new start: from 9000 to 5000 gives 4000, which is
        // subtracted from each own position. A move towards higher positions gives a negative
        // shift.
        ShiftOwn(*tree, info.PitOffset - newOffset);
    }
}

}  // namespace Archive
