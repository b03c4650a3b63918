/*
 * Turns a run of framed blocks into a plain byte stream. ChunkReader::Read alternates between
 * parsing a header and copying block data, and keeps its place in the block across calls, so a
 * request may end anywhere. It continues from wherever the provider's cursor stands, so nothing
 * else may move that cursor between reads. Seeking is built on Read, which discards data up to the
 * target. The proxy forwards to a chunk reader and takes over its error, while DummyFile delivers
 * no data.
 */
#include "archive/data_area/chunk_reader.h"

#include <algorithm>

#include "common/assert.h"
#include "file/ioctl_requests.h"

namespace Archive {

using namespace data_stream;

ChunkReader::ChunkReader(ReadersProvider* provider, unsigned char flags)
    : provider_(provider),
      first_flags_(flags),
      current_flags_(flags),
      start_(provider != nullptr ? provider->GetCursor() : ComplexOffset()) {
    QVA_ASSERT(provider != nullptr && provider->Good() && (flags & CHUNK_FIRST_BUFFER) != 0);
}

void ChunkReader::Read(void* buffer, unsigned size, unsigned& got) {
    QVA_ASSERT(buffer != nullptr && size != 0);
    got = 0;
    if (end_ || (started_ && (current_flags_ & CHUNK_LAST_BUFFER) != 0 && !InBlock())) {
        return;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (Good() && provider_->Good() && got < size && !end_) {
        // The first block's flags byte was consumed before construction, so only later blocks read
        // one here. The mark is taken first so that the byte can be given back.
        if (started_ && !InBlock()) {
            const ComplexOffset mark = provider_->GetCursor();
            unsigned char flags = 0;
            provider_->Read(&flags, 1);
            if (provider_->Bad()) {
                break;
            }
            if ((flags & CHUNK_FIRST_BUFFER) != 0) {
                // The next chunk begins: its flags byte stays unread.
                end_ = true;
                provider_->Seek(mark);
                break;
            }
            if ((flags & kUnusedFlags) != 0) {
                SetError(LINE_TAG, FILE_CORRUPTED);
                break;
            }
            current_flags_ = flags;
        }
        if (!InBlock()) {
            unsigned char bytes[4] = {};
            // The masked flags value plus one is the number of length bytes, low byte first; bytes
            // not read stay 0. The two bytes 34 12 (hex) give 0x1234, a block of 4660 bytes.
            provider_->Read(bytes, (current_flags_ & kLengthMask) + 1u);
            if (provider_->Bad()) {
                break;
            }
            const std::uint32_t length = bytes[0] | std::uint32_t{bytes[1]} << 8 |
                                         std::uint32_t{bytes[2]} << 16 |
                                         std::uint32_t{bytes[3]} << 24;
            if (length == 0) {
                end_ = true;
                break;
            }
            block_length_ = length;
            block_read_ = 0;
        }
        // Neither the block nor the caller's buffer may be overrun: with 60 bytes left in the
        // block and room for 150, the piece is 60, and the loop then parses the next header.
        unsigned piece = std::min(block_length_ - block_read_, size - got);
        while (piece != 0) {
            unsigned arrived = 0;
            provider_->Read(out + got, piece, arrived);
            if (arrived == 0) {
                // The data ends inside a block, or could not be inflated.
                file_error error(LINE_TAG, FILE_CORRUPTED);
                if (provider_->Bad()) {
                    error.AddSuberror(provider_->GetError());
                }
                SetError(error);
                break;
            }
            got += arrived;
            block_read_ += arrived;
            position_ += arrived;
            piece -= arrived;
        }
        if (Bad()) {
            break;
        }
        // From here on a header begins with a flags byte. Setting this before the first block's
        // data arrived would make a length byte be read as flags.
        started_ = true;
        if ((current_flags_ & CHUNK_LAST_BUFFER) != 0 && !InBlock()) {
            end_ = true;
        }
    }
    // A failure that cut block data short is already this reader's own error, so Good() limits
    // this step to the provider's other failures.
    if (Good() && provider_->Bad()) {
        const file_error error = provider_->GetError();
        if (error.Code() == FILE_EOF) {
            end_ = true;  // the data ends between blocks: the chunk ends there
        } else {
            SetError(error);
        }
    }
}

// Goes through Read so that headers on the way are parsed and position_ stays exact. A count
// beyond the chunk's end stops there without an error of its own.
void ChunkReader::Skip(file_off_t count) {
    if (Bad() || count <= 0) {
        return;
    }
    if (skip_buffer_ == nullptr) {
        skip_buffer_.reset(new unsigned char[data_pipeline::kSkipBuffer]);
    }
    while (count > 0 && Good() && !end_) {
        const auto piece =
            static_cast<unsigned>(std::min<file_off_t>(count, data_pipeline::kSkipBuffer));
        unsigned got = 0;
        Read(skip_buffer_.get(), piece, got);
        if (got == 0) {
            break;
        }
        count -= got;
    }
}

// A target at or before the current position restarts the chunk: from 100 to 30, the cursor
// returns to start_ and 30 bytes are dropped. The result is below the target when the chunk ends
// or fails first.
file_off_t ChunkReader::Seek(file_off_t position) {
    if (position > position_) {
        Skip(position - position_);
        return position_;
    }
    // start_ lies behind the first flags byte, so those flags must be restored from the saved copy
    // and the block state cleared before the next header is parsed.
    current_flags_ = first_flags_;
    block_length_ = 0;
    block_read_ = 0;
    started_ = false;
    end_ = false;
    position_ = 0;
    provider_->Seek(start_);
    Skip(position);
    return position_;
}

file_off_t ChunkReader::SeekRel(file_off_t offset) {
    file_off_t target = 0;
    // A sum too large for the type keeps the current position as the target instead of wrapping to
    // a negative one.
    if (__builtin_add_overflow(position_, offset, &target)) {
        target = offset < 0 ? 0 : position_;
    }
    return Seek(target);
}

file_off_t ChunkReader::SeekEnd(file_off_t /*offset*/) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return -1;
}

// Callers test the proxy's own state, so an error left only in the chunk reader would go
// unnoticed.
void ProxyChunkReader::TakeError() {
    if (chunk_->Bad()) {
        SetError(chunk_->GetError());
    }
}

void ProxyChunkReader::Read(void* buffer, unsigned size, unsigned& got) {
    chunk_->Read(buffer, size, got);
    TakeError();
}

file_off_t ProxyChunkReader::Size() {
    const file_off_t size = chunk_->Size();
    TakeError();
    return size;
}

file_off_t ProxyChunkReader::Seek(file_off_t position) {
    const file_off_t result = chunk_->Seek(position);
    TakeError();
    return result;
}

file_off_t ProxyChunkReader::SeekRel(file_off_t offset) {
    const file_off_t result = chunk_->SeekRel(offset);
    TakeError();
    return result;
}

file_off_t ProxyChunkReader::SeekEnd(file_off_t offset) {
    const file_off_t result = chunk_->SeekEnd(offset);
    TakeError();
    return result;
}

void ProxyChunkReader::Rewind() {
    chunk_->Rewind();
    TakeError();
}

void ProxyChunkReader::IOCTL(ioctl_argument& request) {
    if (Bad()) {
        return;
    }
    if (request.tag == get_ri_file_ioctl::kTag) {
        auto& view = static_cast<get_ri_file_ioctl&>(request);
        view.file = this;
        view.size = Size();
        // Size() may just have copied an error from the chunk reader; clearing it lets this
        // request succeed, and the next forwarded call takes the error over again.
        ClearError();
        return;
    }
    chunk_->IOCTL(request);
    TakeError();
}

DummyFile::DummyFile(const Common::Error& error) {
    if (error.Code() != 0) {
        SetError(error);
    } else {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

void DummyFile::Read(void* /*buffer*/, unsigned /*size*/, unsigned& got) {
    got = 0;
    // Reached only after the stored error was cleared; the read must still not look like a plain
    // end of data.
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

}  // namespace Archive
