/*
 * Turns the numbered parts of a split file back into one stream of chunks, in three layers.
 * ReadSequence joins the parts' data chunks into a run of bytes, calling OpenNextPart when one
 * runs out; NextBlock and ReadChunk strip the block lengths from that run; NextChunk reads an id
 * byte and hands out a Chunk that reads through ReadChunk. All layers share one position, so only
 * the newest Chunk may read, and the first error stops every layer.
 */
#include "archive/item_data/split_reader.h"

#include <algorithm>

#include "archive/format/format.h"
#include "archive/item_data/file_desc.h"
#include "file/backup_stream.h"
#include "file/file.h"

namespace Archive {

// One chunk of the stream; it reads through its reader while it is the
// reader's current chunk.
class SplitFileReader::Chunk final : public i_file {
  public:
    // The serial is the reader's count at the time of creation; a later NextChunk raises the
    // count, which is how an older chunk learns that it is out of date.
    Chunk(SplitFileReader& owner, std::uint64_t serial) noexcept : owner_(owner), serial_(serial) {}

    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        // Without this test an old chunk would take bytes that belong to its successor, as both
        // would draw on the same block position.
        if (owner_.chunk_serial_ != serial_) {
            SetError(LINE_TAG, FILE_READ_ERROR);  // the reader has moved on
            return;
        }
        got = owner_.ReadChunk(buffer, size);
        // The reader's error is copied so that a caller holding only the chunk sees it. Bytes read
        // before the failure are still reported in got.
        if (owner_.Bad()) {
            SetError(owner_.Failure());
        }
    }

  private:
    SplitFileReader& owner_;
    const std::uint64_t serial_;
};

SplitFileReader::~SplitFileReader() = default;

i_file* SplitFileReader::NextChunk(char& kind) {
    if (Bad()) {
        return nullptr;
    }
    // Raised before anything can fail, so the previous chunk is cut off even when this call
    // returns null.
    ++chunk_serial_;
    // What is left of the chunk before.
    char rest[1024];
    // The id byte stands right behind the closing zeros, so the rest must be read to its end;
    // otherwise a data byte would be taken for an id. ReadChunk gives 0 once the zeros are met or
    // an error is set.
    while (in_chunk_ && ReadChunk(rest, sizeof(rest)) != 0) {
    }
    if (Bad()) {
        return nullptr;
    }
    unsigned char id = 0;
    if (ReadSequence(&id, 1) == 0) {
        return nullptr;  // the end of the stream, or damage
    }
    kind = static_cast<char>(id);
    in_chunk_ = true;
    // With no block open, the first ReadChunk starts by reading a length.
    block_left_ = 0;
    return new Chunk(*this, chunk_serial_);
}

unsigned SplitFileReader::ReadChunk(void* buffer, unsigned size) {
    unsigned total = 0;
    // One call may cross several blocks: with size 1024 and blocks of 600 and 300 bytes before the
    // closing zeros, it returns 900 and clears in_chunk_. Later calls then return 0 without
    // touching the sequence.
    while (total < size && in_chunk_ && Good()) {
        if (block_left_ == 0) {
            if (!NextBlock()) {
                break;
            }
            continue;
        }
        const unsigned want = std::min(size - total, block_left_);
        const unsigned got = ReadSequence(static_cast<char*>(buffer) + total, want);
        total += got;
        block_left_ -= got;
        if (got < want) {
            Damage(LINE_TAG);  // the sequence ends inside a block
        }
    }
    return total;
}

bool SplitFileReader::NextBlock() {
    unsigned char bytes[kSplitLengthSize];
    const auto readLength = [&](std::uint32_t& value) {
        if (ReadSequence(bytes, sizeof(bytes)) != sizeof(bytes)) {
            Damage(LINE_TAG);  // a cut inside a length, or no closing zeros
            return false;
        }
        // Lengths are stored low byte first: 0x34, 0x12 and then zeros give 0x1234.
        value = 0;
        for (unsigned i = 0; i < kSplitLengthSize; ++i) {
            value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
        }
        return true;
    };
    std::uint32_t length = 0;
    if (!readLength(length)) {
        return false;
    }
    if (length != 0) {
        block_left_ = length;
        return true;
    }
    // A chunk closes with two zero lengths in a row. A single zero followed by another value is
    // damage, since no block is empty.
    std::uint32_t second = 0;
    if (!readLength(second)) {
        return false;
    }
    if (second != 0) {
        Damage(LINE_TAG);
        return false;
    }
    in_chunk_ = false;
    return false;
}

unsigned SplitFileReader::ReadSequence(void* buffer, unsigned size) {
    unsigned total = 0;
    while (total < size && Good()) {
        // With no part left this ends the loop without an error. Whether a short count is damage
        // is for the caller to decide: it is inside a length or a block, but not where an id byte
        // was expected.
        if (part_data_ == nullptr && !OpenNextPart()) {
            break;
        }
        unsigned got = 0;
        part_data_->Read(static_cast<char*>(buffer) + total, size - total, got);
        if (got == 0) {
            // A read of nothing ends the part, even with an error set if Empty() holds; any other
            // error is passed on.
            if (part_data_->Bad() && !part_data_->Empty()) {
                SetError(part_data_->GetError());
                break;
            }
            part_data_.reset();  // this part is read: on to the next one
            continue;
        }
        total += got;
    }
    return total;
}

bool SplitFileReader::OpenNextPart() {
    if (parts_opened_ == parts_ || Bad()) {
        return false;
    }
    // Counted before the name is checked, so the first part is compared with SplitPartName(1).
    ++parts_opened_;
    char id = 0;
    std::unique_ptr<i_file> chunk = reader_.NextChunk(id);
    // Tested before the id, so that a read failure keeps its own error instead of being reported
    // as corruption.
    if (chunk != nullptr && chunk->Bad()) {
        SetError(chunk->GetError());
        return false;
    }
    if (chunk == nullptr || id != CHUNK_FILE_DESC) {
        Damage(LINE_TAG);  // a part missing
        return false;
    }
    FileDesc desc;
    if (const file_error error = desc.Read(chunk.get()); error.Code() != 0) {
        SetError(error);
        return false;
    }
    if (desc.GetKind() != FILE_DESC_PLAIN || desc.GetFileName() != SplitPartName(parts_opened_)) {
        Damage(LINE_TAG);  // out of order, or not a part
        return false;
    }
    // The part's attributes come before its data; the data chunk is the part.
    for (;;) {
        chunk = reader_.NextChunk(id);
        // The cast matters where char is signed: an id of 0x80 or above would be negative and pass
        // as smaller than the limit. An id from the header range means that the part's data chunk
        // never came.
        if (chunk == nullptr || static_cast<unsigned char>(id) >= kFirstHeaderChunkId) {
            Damage(LINE_TAG);
            return false;
        }
        if (chunk->Bad()) {
            SetError(chunk->GetError());
            return false;
        }
        if (id == CHUNK_FILE_DATA) {
            part_data_ = std::move(chunk);
            return true;
        }
    }
}

// Keeps the first error: a read failure that cuts a block short is not overwritten with
// FILE_CORRUPTED by the callers that notice the short count.
void SplitFileReader::Damage(Common::LineTag tag) {
    if (Good()) {
        SetError(tag, FILE_CORRUPTED);
    }
}

}  // namespace Archive
