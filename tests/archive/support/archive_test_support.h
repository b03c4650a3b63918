// Helpers of the archive tests: byte-string builders for hand-made records,
// chunk sinks that collect what they are given, an archive file in memory that
// knows its volumes, hand-made 2.x chunks, and a file's bytes and a folder's
// names read back.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/chunk_stream.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"
#include "tests/file/memory_file.h"

namespace archive_test {

// Little-endian field builders.
inline std::string U8(std::uint8_t v) {
    return std::string(1, static_cast<char>(v));
}
inline std::string U32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out;
}
inline std::string U64(std::uint64_t v) {
    return U32(static_cast<std::uint32_t>(v)) + U32(static_cast<std::uint32_t>(v >> 32));
}
inline std::string I64(std::int64_t v) {
    return U64(static_cast<std::uint64_t>(v));
}
inline std::string Str(const std::u16string& text) {
    std::string out = U32(static_cast<std::uint32_t>(text.size()));
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}
inline std::string Ansi(const std::string& text) {
    return U32(static_cast<std::uint32_t>(text.size())) + text;
}

// A chunk's bytes to read records from.
inline std::unique_ptr<file_test::memory_file> Chunk(std::string bytes) {
    return std::make_unique<file_test::memory_file>(std::move(bytes));
}

// A chunk sink that keeps every byte it is given; can be told to fail.
class StringSink : public Archive::FileWriter {
  public:
    void Write(std::unique_ptr<Archive::raw_data> block) override {
        if (block == nullptr || Bad()) {
            return;
        }
        if (fail_writes_) {
            SetError(LINE_TAG, FILE_DISK_FULL);
            return;
        }
        blocks_.emplace_back(static_cast<const char*>(block->GetData()), block->GetLength());
        bytes_ += blocks_.back();
    }
    [[nodiscard]] file_error Close() override {
        ++closes_;
        return Bad() ? GetError() : file_error();
    }
    file_off_t GetWriteCount() const override { return static_cast<file_off_t>(bytes_.size()); }

    const std::string& Bytes() const { return bytes_; }
    const std::vector<std::string>& Blocks() const { return blocks_; }
    int Closes() const { return closes_; }
    void FailWrites() { fail_writes_ = true; }

  private:
    std::string bytes_;
    std::vector<std::string> blocks_;
    int closes_ = 0;
    bool fail_writes_ = false;
};

// An archive file in memory whose bytes are split into volumes at the given
// ends (the last volume runs to the end of the bytes). It answers GVBN unless
// told not to, counts requests and reads, and can fail its next read.
class VolumeFile : public file_test::memory_file {
  public:
    explicit VolumeFile(std::string bytes, std::vector<file_off_t> volumeEnds = {},
                        bool answersBounds = true)
        : memory_file(std::move(bytes)),
          ends_(std::move(volumeEnds)),
          answers_bounds_(answersBounds) {}

    using file_test::memory_file::Read;

    void Read(void* buffer, unsigned size, unsigned& got) override {
        ++reads_;
        last_read_size_ = size;
        memory_file::Read(buffer, size, got);
    }

    void IOCTL(ioctl_argument& request) override {
        if (request.tag != get_volume_bounds_ioctl::kTag || !answers_bounds_) {
            memory_file::IOCTL(request);
            return;
        }
        ++bounds_requests_;
        if (fail_bounds_ != 0) {
            SetError(LINE_TAG, fail_bounds_);
            return;
        }
        auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
        const auto position = static_cast<file_off_t>(Position());
        file_off_t start = 0;
        file_off_t end = static_cast<file_off_t>(Bytes().size());
        for (const file_off_t volumeEnd : ends_) {
            if (position < volumeEnd) {
                end = volumeEnd;
                break;
            }
            start = volumeEnd;
        }
        bounds.start = start;
        bounds.size = end - start;
    }

    int Reads() const { return reads_; }
    unsigned LastReadSize() const { return last_read_size_; }
    int BoundsRequests() const { return bounds_requests_; }
    void FailBounds(unsigned code) { fail_bounds_ = code; }

  private:
    std::vector<file_off_t> ends_;
    bool answers_bounds_;
    int reads_ = 0;
    unsigned last_read_size_ = 0;
    int bounds_requests_ = 0;
    unsigned fail_bounds_ = 0;
};

// Everything a file gives from where it stands, read in uneven pieces.
inline std::string ReadToEnd(i_file& file) {
    std::string all;
    std::string buffer(7000, '\0');
    unsigned got = 0;
    do {
        file.Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        all.append(buffer.data(), got);
    } while (got != 0 && file.Good());
    return all;
}

// The names a folder lists, in order.
inline std::vector<std::u16string> Names(i_dir& dir) {
    std::vector<std::u16string> names;
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
    for (; it != nullptr && it->Good(); it->Next()) {
        names.emplace_back(it->FileName());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A raw deflate stream of data (window bits -15, memory level 8).
inline std::string RawDeflate(const std::string& data, int level = 6) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

inline std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One 2.x chunk made by hand: id, raw deflate body, CRC-32.
inline std::string OldChunk(char id, const std::string& data, int level = 6) {
    return std::string(1, id) + RawDeflate(data, level) + U32(Crc(data));
}

// Reproducible bytes: runs of repeated words and random stretches, so that
// they compress, but not to nothing.
inline std::string TestBytes(std::size_t size, std::uint32_t seed) {
    std::string out;
    out.reserve(size);
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    static const char* const kWords[] = {"archive ", "chunk ", "volume ", "header ", "item "};
    while (out.size() < size) {
        if (next() % 4 == 0) {
            for (int i = 0; i < 16 && out.size() < size; ++i) {
                out.push_back(static_cast<char>(next()));
            }
        } else {
            out += kWords[next() % 5];
        }
    }
    out.resize(size);
    return out;
}

}  // namespace archive_test
