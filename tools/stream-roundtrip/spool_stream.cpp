/*
 * Stores a stream as consecutive chunks in one file and reads them back. The writer puts down a
 * header with a zero length, hands out a sink that appends blocks at the file's current position,
 * and fills in the length when the sink is destroyed; only then does the end of the stream
 * advance. The reader walks the same layout from offset 0 and returns each chunk as a bounded
 * window. Both sides move the one position of the file, so a chunk must be closed before the
 * stream is read, reset or extended.
 */
#include "spool_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/assert.h"
#include "file/backup_stream.h"
#include "file/chunk_io.h"

namespace {

constexpr unsigned kHeadSize = 9;  // kind, u64 length

// Compares piece by piece with a static zero block, so size may exceed kDataBlockSize.
bool IsZero(const void* data, unsigned size) {
    static const unsigned char kZeros[backup_stream::kDataBlockSize] = {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size != 0) {
        const unsigned piece = std::min<unsigned>(size, sizeof kZeros);
        if (std::memcmp(bytes, kZeros, piece) != 0) {
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

}  // namespace

class spool_writer::sink : public file_backup_stream {
  public:
    sink(spool_writer& writer) noexcept : writer_(writer) {}
    // Destroying the sink is what completes the chunk, so it must happen while the writer is still
    // alive.
    ~sink() override { writer_.CloseChunk(length_, hole_); }

    void Write(std::unique_ptr<raw_data> block) override {
        if (Bad() || block == nullptr || block->GetLength() == 0) {
            return;
        }
        rio_file& file = *writer_.file_;
        if (IsZero(block->GetData(), block->GetLength())) {
            // Zeros are only counted here. Adjacent zero blocks add up, and a single seek skips
            // them all once data follows.
            hole_ += block->GetLength();
        } else {
            if (hole_ != 0) {
                file.SeekRel(static_cast<file_off_t>(hole_));
                hole_ = 0;
            }
            if (file.Good()) {
                if (file_error error = WriteExact(file, block->GetData(), block->GetLength());
                    error.Code() != 0) {
                    SetError(error);
                }
            }
            if (file.Bad()) {
                SetError(file.GetError());
            }
        }
        length_ += block->GetLength();
    }

  private:
    spool_writer& writer_;
    std::uint64_t length_ = 0;
    std::uint64_t hole_ = 0;
};

spool_writer::~spool_writer() {
    QVA_ASSERT(!chunk_open_);
}

file_backup_stream* spool_writer::CreateChunk(char kind) {
    if (chunk_open_ || Bad()) {
        if (Good()) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
        }
        return nullptr;
    }
    unsigned char head[kHeadSize] = {static_cast<unsigned char>(kind)};
    file_->Seek(static_cast<file_off_t>(end_));
    // The length bytes are still 0. The position left after this write is where the sink's first
    // block lands, so the sink does not seek first.
    if (file_error error = WriteExact(*file_, head, sizeof head); error.Code() != 0) {
        SetError(error);
        return nullptr;
    }
    auto* made = new (std::nothrow) sink(*this);
    if (made == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // Set only once the sink exists: a failed allocation leaves no chunk open and end_ unmoved.
    chunk_start_ = end_;
    chunk_open_ = true;
    return made;
}

void spool_writer::CloseChunk(std::uint64_t length, std::uint64_t hole) {
    chunk_open_ = false;
    // After 100 data bytes and a hole of 50, the seek moves on by 49 and the zero byte lands at
    // offset 149, which makes 150 bytes.
    if (hole != 0) {
        // A chunk that ends in a hole still needs its last byte in the file.
        file_->SeekRel(static_cast<file_off_t>(hole - 1));
        const unsigned char zero = 0;
        if (file_error error = WriteExact(*file_, &zero, 1); error.Code() != 0) {
            SetError(error);
        }
    }
    unsigned char size[8];
    backup_stream::StoreU64(size, length);
    // The length field follows the kind byte. It is written last because this seek leaves the
    // chunk's data.
    file_->Seek(static_cast<file_off_t>(chunk_start_ + 1));
    if (file_error error = WriteExact(*file_, size, sizeof size); error.Code() != 0) {
        SetError(error);
    }
    if (file_->Bad()) {
        SetError(file_->GetError());
    }
    // Computed, since the file position is now inside the header: a first chunk of 100 bytes ends
    // at 0 + 9 + 100 = 109.
    end_ = chunk_start_ + kHeadSize + length;
    stream_bytes_ += length;
}

void spool_writer::Reset() {
    QVA_ASSERT(!chunk_open_);
    file_->Truncate(0);
    file_->Seek(0);
    end_ = 0;
    stream_bytes_ = 0;
    ClearError();
    if (file_->Bad()) {
        SetError(file_->GetError());
    }
}

namespace {

// One chunk: a window of the spool file.
class spool_chunk : public i_file {
  public:
    spool_chunk(rio_file* file, std::uint64_t start, std::uint64_t length) noexcept
        : file_(file), start_(start), length_(length) {}

    using i_file::Read;

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad() || position_ >= length_) {
            return;
        }
        // The minimum is taken in 64 bits and never exceeds size, so the narrowing loses nothing.
        const auto wanted =
            static_cast<unsigned>(std::min<std::uint64_t>(size, length_ - position_));
        // Sought on each read, because NextChunk and other chunks move the same file position.
        file_->Seek(static_cast<file_off_t>(start_ + position_));
        file_->Read(buffer, wanted, got);
        if (file_->Bad()) {
            got = 0;
            SetError(file_->GetError());
            return;
        }
        position_ += got;
    }

  private:
    rio_file* file_;
    std::uint64_t start_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
};

}  // namespace

i_file* spool_reader::NextChunk(char& kind) {
    if (Bad() || next_ >= end_) {
        return nullptr;
    }
    if (end_ - next_ < kHeadSize) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    unsigned char head[kHeadSize];
    file_->Seek(static_cast<file_off_t>(next_));
    if (file_error error = ReadExact(*file_, head, sizeof head); error.Code() != 0) {
        SetError(error);
        return nullptr;
    }
    const std::uint64_t length = backup_stream::LoadU64(head + 1);
    // Subtracting avoids the overflow that adding a huge length to next_ could cause, and the
    // check above keeps the difference from going below zero. With end_ 109 and next_ 0, a length
    // of 100 passes and 101 is corrupt.
    if (length > end_ - next_ - kHeadSize) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    auto* chunk = new (std::nothrow) spool_chunk(file_, next_ + kHeadSize, length);
    if (chunk == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    kind = static_cast<char>(head[0]);
    // Moves past the whole chunk, however much of it the caller reads.
    next_ += kHeadSize + length;
    return chunk;
}
