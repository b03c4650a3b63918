// Helpers of the data area tests, written from the layout alone with plain
// zlib, so that they check the writer and the readers rather than share their
// code: framing chunks by hand, and an independent decoder that inflates the
// area stream by stream and walks every block.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace archive_test {

// Bytes that do not compress.
inline std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

// The framed bytes of one chunk made of the given data blocks (none: the
// empty chunk). L is the smallest that holds each length.
inline std::string FrameChunk(char id, const std::vector<std::string>& blocks) {
    if (blocks.empty()) {
        return std::string{'\x18', id, '\0'};
    }
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(blocks[i].size());
        const unsigned l = n <= 0xFF ? 0 : n <= 0xFFFF ? 1 : n <= 0xFFFFFF ? 2 : 3;
        unsigned flags = l;
        if (i == 0) {
            flags |= 0x08;
        }
        if (i + 1 == blocks.size()) {
            flags |= 0x10;
        }
        out.push_back(static_cast<char>(flags));
        if (i == 0) {
            out.push_back(id);
        }
        for (unsigned b = 0; b <= l; ++b) {
            out.push_back(static_cast<char>(n >> (8 * b)));
        }
        out += blocks[i];
    }
    return out;
}

struct Stream {
    std::int64_t offset = 0;  // of its first byte in the area
    std::int64_t packed = 0;  // compressed bytes
    std::string unpacked;
};

// Inflates the area stream after stream: each begins where the one before
// stopped consuming. Stops at the area's end; a stream that does not inflate
// to its end is a test failure.
inline std::vector<Stream> InflateStreams(const std::string& area) {
    std::vector<Stream> streams;
    std::int64_t offset = 0;
    std::vector<unsigned char> out(1 << 16);
    while (offset < static_cast<std::int64_t>(area.size())) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(area.data() + offset));
        z.avail_in = static_cast<uInt>(area.size() - static_cast<std::size_t>(offset));
        Stream stream;
        stream.offset = offset;
        int result = Z_OK;
        while (result == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            stream.unpacked.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        }
        stream.packed = static_cast<std::int64_t>(z.total_in);
        inflateEnd(&z);
        if (result != Z_STREAM_END) {
            ADD_FAILURE() << "the stream at " << offset << " does not inflate: " << result;
            break;
        }
        streams.push_back(std::move(stream));
        offset += streams.back().packed;
    }
    return streams;
}

struct ParsedChunk {
    std::size_t stream = 0;     // index in the streams
    std::int64_t unpacked = 0;  // offset of its flags byte in the stream
    char id = 0;
    std::string data;
    std::size_t blocks = 0;
};

// Walks every block of every stream and checks the framing: a chunk begins
// with a first block and ends with a last one inside its stream, L is the
// smallest that holds the length, the unused flag bits are 0, and a block of
// length 0 is only the single block of an empty chunk.
inline std::vector<ParsedChunk> ParseChunks(const std::vector<Stream>& streams) {
    std::vector<ParsedChunk> chunks;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        const std::string& bytes = streams[s].unpacked;
        std::size_t at = 0;
        bool open = false;
        while (at < bytes.size()) {
            const auto flags = static_cast<unsigned char>(bytes[at]);
            const bool first = (flags & 0x08) != 0;
            const bool last = (flags & 0x10) != 0;
            if ((flags & 0xE4) != 0 || first == open) {
                ADD_FAILURE() << "stream " << s << " at " << at << ": flags " << unsigned{flags};
                return chunks;
            }
            if (first) {
                chunks.push_back({s, static_cast<std::int64_t>(at), bytes[at + 1], {}, 0});
                open = true;
            }
            std::size_t p = at + (first ? 2 : 1);
            const unsigned l = flags & 3;
            if (p + l + 1 > bytes.size()) {
                ADD_FAILURE() << "stream " << s << " ends inside a block header";
                return chunks;
            }
            std::uint32_t n = 0;
            for (unsigned b = 0; b <= l; ++b) {
                n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[p + b]))
                     << (8 * b);
            }
            p += l + 1;
            const unsigned minimal = n <= 0xFF ? 0 : n <= 0xFFFF ? 1 : n <= 0xFFFFFF ? 2 : 3;
            EXPECT_EQ(l, minimal) << "length " << n;
            EXPECT_TRUE(n != 0 || (first && last)) << "an empty block inside a chunk";
            if (p + n > bytes.size()) {
                ADD_FAILURE() << "stream " << s << " ends inside block data";
                return chunks;
            }
            chunks.back().data.append(bytes, p, n);
            ++chunks.back().blocks;
            at = p + n;
            if (last) {
                open = false;
            }
        }
        EXPECT_FALSE(open) << "a chunk runs past the end of stream " << s;
    }
    return chunks;
}

}  // namespace archive_test
