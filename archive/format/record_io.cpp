/*
 * Turns fields into little-endian bytes and back. The writer appends to its buffer until Flush
 * cuts that into blocks for the sink. On the reading side numbers, strings and blobs go through
 * Bytes, which drains the read-ahead block if there is one and then falls back to exact reads.
 * Numbers come back as 0 after a failure, so callers check Good to tell that from a stored 0.
 */
#include "archive/format/record_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/format/format.h"

namespace Archive {

namespace {

// Grows out once per value rather than once per byte.
void PutLittleEndian(std::string& out, std::uint64_t value, unsigned bytes) {
    // The shift picks byte i whatever the host's byte order: 0x01020304 over 4 bytes is stored as
    // 04 03 02 01.
    const std::size_t at = out.size();
    out.resize(at + bytes);
    char* to = out.data() + at;
    for (unsigned i = 0; i < bytes; ++i) {
        to[i] = static_cast<char>(value >> (8 * i));
    }
}

std::uint64_t GetLittleEndian(const unsigned char* at, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Widened before the shift, since a byte promoted to int cannot be shifted by 32 or more,
        // as U64 needs.
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

}  // namespace

RecordWriter::~RecordWriter() {
    (void)Flush();
}

void RecordWriter::U32(std::uint32_t value) {
    PutLittleEndian(buffer_, value, 4);
}

void RecordWriter::U64(std::uint64_t value) {
    PutLittleEndian(buffer_, value, 8);
}

void RecordWriter::Bytes(const void* data, std::size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
}

void RecordWriter::String(const std::u16string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    const std::size_t at = buffer_.size();
    buffer_.resize(at + 2 * text.size());
    // Taken after the resize, which may move the buffer.
    char* to = buffer_.data() + at;
    for (const char16_t unit : text) {
        *to++ = static_cast<char>(unit & 0xFF);
        *to++ = static_cast<char>(unit >> 8);
    }
}

void RecordWriter::AnsiString(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    buffer_.append(text);
}

void RecordWriter::FlushIfFull() {
    if (buffer_.size() >= blocks::kLargeBlockSize) {
        (void)Flush();
    }
}

bool RecordWriter::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size() && sink_.Good()) {
        const auto piece = static_cast<unsigned>(
            std::min<std::size_t>(buffer_.size() - done, blocks::kLargeBlockSize));
        std::unique_ptr<file_backup_stream::raw_data> block =
            sink_.CreateRawDataCopy(buffer_.data() + done, piece);
        if (block == nullptr) {
            // The sink could not give memory; what follows would tear the record.
            break;
        }
        sink_.Write(std::move(block));
        done += piece;
    }
    const bool complete = done == buffer_.size();
    // Dropped even after a failure, so a later Flush, the destructor's included, cannot send the
    // same bytes again.
    buffer_.clear();
    return complete && sink_.Good();
}

std::uint8_t RecordReader::U8() {
    unsigned char byte = 0;
    return Bytes(&byte, 1) ? byte : 0;
}

std::uint32_t RecordReader::U32() {
    unsigned char bytes[4] = {};
    return Bytes(bytes, 4) ? static_cast<std::uint32_t>(GetLittleEndian(bytes, 4)) : 0;
}

std::uint64_t RecordReader::U64() {
    unsigned char bytes[8] = {};
    return Bytes(bytes, 8) ? GetLittleEndian(bytes, 8) : 0;
}

// When the block cannot be allocated, ahead_ stays null and Bytes uses exact reads alone.
RecordReader::RecordReader(i_file& file, ReadAhead)
    : file_(file), ahead_(new (std::nothrow) unsigned char[kReadAheadBytes]) {}

void RecordReader::FromAhead(unsigned char*& data, std::size_t& count) {
    // A refill happens only on the first pass. With 3 bytes left in the block, a U64 takes those
    // 3, the second pass returns, and Bytes reads the other 5 from the file; the next small field
    // refills the block.
    for (int refill = 0; refill < 2 && count != 0; ++refill) {
        if (ahead_next_ == ahead_end_) {
            // Only a field that fits is worth a block; a large one (and what a
            // short block left of a field) takes the exact reads below, which
            // also mark the file's end as they always do.
            if (refill != 0 || count >= kReadAheadBytes || !Good()) {
                return;
            }
            unsigned got = 0;
            file_.Read(ahead_.get(), kReadAheadBytes, got);
            ahead_next_ = 0;
            ahead_end_ = std::min(got, kReadAheadBytes);
            if (ahead_end_ == 0) {
                return;
            }
        }
        const auto piece = static_cast<unsigned>(
            std::min<std::size_t>(count, ahead_end_ - ahead_next_));
        std::memcpy(data, ahead_.get() + ahead_next_, piece);
        ahead_next_ += piece;
        data += piece;
        count -= piece;
    }
}

bool RecordReader::Bytes(void* data, std::size_t count) {
    auto* at = static_cast<unsigned char*>(data);
    if (ahead_ != nullptr && count != 0) {
        FromAhead(at, count);
        if (count == 0) {
            // Bytes still in the block are copied even after damage, but the answer is then false.
            return Good();
        }
    }
    while (count != 0) {
        if (!Good()) {
            return false;
        }
        // Capped so that a size_t count fits the unsigned length Read takes.
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(count, 0x40000000));
        file_.Read(at, piece);
        at += piece;
        count -= piece;
    }
    return Good();
}

bool RecordReader::String(std::u16string& text) {
    const std::uint32_t count = U32();
    if (!Good()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    // The units stay unread, but damaged_ makes Good false, so no later field is taken from the
    // wrong place.
    if (count > limits::kMaxStringUnits) {
        damaged_ = true;
        return false;
    }
    std::u16string read;
    unsigned char piece[4096];
    std::uint32_t left = count;
    while (left != 0) {
        // At most 2048 units a turn: 5000 units come as 2048, 2048 and 904.
        const std::uint32_t units = std::min<std::uint32_t>(left, sizeof piece / 2);
        if (!Bytes(piece, units * 2)) {
            return false;
        }
        read.reserve(read.size() + units);
        for (std::uint32_t i = 0; i < units; ++i) {
            read.push_back(static_cast<char16_t>(GetLittleEndian(piece + 2 * i, 2)));
        }
        left -= units;
    }
    text = std::move(read);
    return true;
}

bool RecordReader::AnsiString(std::string& text) {
    const std::uint32_t count = U32();
    if (!Good()) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::vector<char> read;
    if (!Blob(count, limits::kMaxAnsiStringBytes, read)) {
        return false;
    }
    text.assign(read.begin(), read.end());
    return true;
}

bool RecordReader::Blob(std::uint32_t size, std::uint32_t limit, std::vector<char>& blob) {
    if (size > limit) {
        damaged_ = true;
        return false;
    }
    // Filled apart from blob, which therefore keeps its old content on a short read; a size of 0
    // succeeds and empties it.
    std::vector<char> read;
    std::uint32_t left = size;
    while (left != 0) {
        const std::uint32_t piece = std::min<std::uint32_t>(left, limits::kReadPieceBytes);
        const std::size_t at = read.size();
        read.resize(at + piece);
        if (!Bytes(read.data() + at, piece)) {
            return false;
        }
        left -= piece;
    }
    blob = std::move(read);
    return true;
}

}  // namespace Archive
