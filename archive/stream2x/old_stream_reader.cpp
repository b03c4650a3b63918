#include "archive/stream2x/old_stream_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/assert.h"

namespace Archive {

FileReader2::FileReader2(ReaderImpl2* source, Inflater* inflater)
    : source_(source), inflater_(inflater), start_(source->position_) {
    if (inflater_ == nullptr) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        finished_ = true;
    }
}

FileReader2::~FileReader2() {
    // Also after an explicit Close: the stream reader must not keep pointing
    // at a body that is gone.
    if (source_ != nullptr) {
        source_->CloseZStream(this);
    }
}

void FileReader2::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    auto* at = static_cast<unsigned char*>(buffer);
    while (Good() && got < size) {
        if (out_next_ < out_end_) {
            const unsigned piece = std::min(size - got, out_end_ - out_next_);
            std::memcpy(at + got, out_ + out_next_, piece);
            out_next_ += piece;
            got += piece;
            continue;
        }
        if (finished_) {
            break;
        }
        Overflow();
    }
}

void FileReader2::Overflow() {
    // Out of input, the inflater is asked once more while its last step gave
    // anything (archive/data_area/deflate_codec.h): it may still hold output.
    if (raw_next_ == raw_end_ && out_end_ == 0) {
        RawDataOverflow();
        if (Bad()) {
            finished_ = true;
            return;
        }
    }
    const auto offered = static_cast<unsigned>(raw_end_ - raw_next_);
    unsigned taken = 0;
    unsigned produced = 0;
    const Inflater::Result result =
        inflater_->Inflate(raw_next_, offered, out_, sizeof out_, taken, produced);
    // With input offered and room to fill, a step that does neither is stuck.
    if (result == Inflater::kError ||
        (result == Inflater::kMore && offered != 0 && taken == 0 && produced == 0)) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        finished_ = true;
        return;
    }
    out_next_ = 0;
    out_end_ = produced;
    check_ = Crc32(check_, out_, out_end_);
    consumed_ += taken;
    raw_next_ += taken;
    if (result == Inflater::kEnd) {
        // Bytes the inflater took beyond the stream's end belong to the
        // check value.
        consumed_ -= inflater_->Unused();
        finished_ = true;
        // The stream reader has usually run ahead by whole windows.
        source_->SeekTo(start_ + static_cast<file_off_t>(consumed_));
        ReadCheckSum();
    }
}

void FileReader2::RawDataOverflow() {
    unsigned count = 0;
    const unsigned char* window = source_->WindowRead(count);
    if (source_->Bad()) {
        SetError(source_->GetError());
    } else if (count == 0) {
        SetError(LINE_TAG, FILE_EOF);
    }
    raw_next_ = window;
    raw_end_ = window != nullptr ? window + count : window;
}

void FileReader2::ReadCheckSum() {
    unsigned char stored[old_stream::kCheckValueSize] = {};
    unsigned got = 0;
    source_->Read(stored, sizeof stored, got);
    Common::Error cause = source_->Bad() ? source_->GetError() : Common::Error();
    const std::uint32_t value =
        static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
        static_cast<std::uint32_t>(stored[2]) << 16 | static_cast<std::uint32_t>(stored[3]) << 24;
    if (got != sizeof stored || value != check_) {
        file_error error(LINE_TAG, FILE_CORRUPTED);
        if (cause.Code() != 0) {
            error.AddSuberror(cause);
        }
        SetError(error);
    }
}

void FileReader2::Close() {
    if (closed_) {
        return;
    }
    while (Good() && !finished_) {
        out_next_ = out_end_;
        Overflow();
    }
    if (Good() && source_ != nullptr) {
        source_->SeekTo(start_ + static_cast<file_off_t>(consumed_) + old_stream::kCheckValueSize);
    }
    closed_ = true;
}

void FileReader2::Detach() noexcept {
    source_ = nullptr;
    finished_ = true;
    closed_ = true;
}

ReaderImpl2::ReaderImpl2(CachedFile* file, file_off_t start, file_off_t size)
    : file_(file), position_(start), end_(start), bounded_(size != 0) {
    if (bounded_ && (size < 0 || __builtin_add_overflow(start, size, &end_))) {
        // A negative size holds nothing; one past the largest offset, everything.
        end_ = size < 0 ? start : std::numeric_limits<file_off_t>::max();
    }
}

ReaderImpl2::~ReaderImpl2() {
    if (current_ != nullptr) {
        current_->Detach();
    }
}

std::unique_ptr<i_file> ReaderImpl2::NextChunk(char& id) {
    if (current_ != nullptr) {
        CloseZStream(current_);
    }
    if (Bad() || (bounded_ && position_ >= end_)) {
        return nullptr;
    }
    unsigned char byte = 0;
    unsigned got = 0;
    Read(&byte, 1, got);
    if (Bad()) {
        return nullptr;
    }
    if (got == 0) {
        // The data ended where a chunk was due: the stream is cut short.
        SetError(LINE_TAG, FILE_EOF);
        return nullptr;
    }
    id = static_cast<char>(byte);
    const bool ready = inflater_ != nullptr ? inflater_->Reset()
                                            : (inflater_ = CreateInflater(Codec::Best)) != nullptr;
    auto body = std::make_unique<FileReader2>(this, ready ? inflater_.get() : nullptr);
    current_ = body.get();
    return body;
}

void ReaderImpl2::Seek(const ComplexOffset& position) {
    QVA_ASSERT(position.UnpackedOffset == 0);
    // The chunk being read ends here (and is verified), not at the next
    // NextChunk, which would move the reader behind it again.
    if (current_ != nullptr) {
        CloseZStream(current_);
    }
    position_ = position.ZStreamOffset;
    file_->Next(position_);
}

void ReaderImpl2::IOCTL(ioctl_argument& request) {
    file_->IOCTL(request);
    if (file_->Bad()) {
        TakeError(*file_);
    }
}

const unsigned char* ReaderImpl2::WindowRead(unsigned& count) {
    count = 0;
    if (Bad() || (bounded_ && position_ >= end_)) {
        return nullptr;
    }
    const unsigned char* window = file_->Read(position_, count);
    if (file_->Bad()) {
        TakeError(*file_);
    }
    if (count != 0) {
        if (bounded_ && end_ - position_ < count) {
            count = static_cast<unsigned>(end_ - position_);
        }
        position_ += count;
    }
    return window;
}

void ReaderImpl2::Read(void* buffer, unsigned n, unsigned& got) {
    got = 0;
    auto* at = static_cast<unsigned char*>(buffer);
    while (got < n) {
        unsigned count = 0;
        const unsigned char* window = WindowRead(count);
        if (count == 0) {
            break;
        }
        const unsigned piece = std::min(count, n - got);
        std::memcpy(at + got, window, piece);
        got += piece;
        // Only what was copied counts as read.
        position_ -= count - piece;
    }
}

void ReaderImpl2::CloseZStream(FileReader2* body) {
    body->Close();
    if (body->Bad()) {
        TakeError(*body);
    }
    if (current_ == body) {
        current_ = nullptr;
    }
}

std::unique_ptr<ReaderImpl2> OpenOldStream(CachedFile* file, file_off_t start, file_off_t size) {
    QVA_ASSERT(file != nullptr);
    return std::make_unique<ReaderImpl2>(file, start, size);
}

}  // namespace Archive
