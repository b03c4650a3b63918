// Segments deflated apart and joined must form one ordinary stream, whatever
// codec deflated them and however the segments' last blocks end.
#include "archive/data_area/deflate_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/format/format.h"

namespace {

// A growing buffer that plays the block-wise output. The deflater asks for Space, writes there and
// reports the amount through Commit; used_ never passes the buffer's size as long as no more is
// committed than was offered.
class JoinedOutput final : public Archive::DeflateOutput {
  public:
    explicit JoinedOutput(unsigned blockSize) : block_size_(blockSize) {}

    bool Space(unsigned char*& at, unsigned& room) override {
        // Grows only when the last block is full, so the room offered is never zero. With blocks
        // of 1000 and 300 bytes committed, the next call offers the other 700. Growing may move
        // the buffer, so a pointer from an earlier call must not be kept.
        if (used_ == bytes.size()) {
            bytes.resize(bytes.size() + block_size_);
        }
        at = bytes.data() + used_;
        room = static_cast<unsigned>(bytes.size() - used_);
        return true;
    }
    void Commit(unsigned written) override { used_ += written; }
    // Drops the unused rest of the last block. Left in place, it would count as input after the
    // stream's end and make the check in InflateJoined fail.
    void Trim() { bytes.resize(used_); }

    std::vector<unsigned char> bytes;

  private:
    unsigned block_size_;
    std::size_t used_ = 0;
};

std::string InflateJoined(const std::vector<unsigned char>& stream, bool& ended) {
    z_stream z{};
    // Negative window bits mean raw deflate with a 32 KiB window, without a zlib header or
    // checksum.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    // A stream that lacks its final block runs out of input, and inflate then returns something
    // other than Z_OK, so the loop cannot hang. The output is appended before the result is
    // tested, which keeps the last piece.
    while (result == Z_OK) {
        unsigned char buffer[1 << 16];
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    }
    // The input must be used up as well: a segment in the middle that wrongly closed the stream
    // would also give Z_STREAM_END, but with bytes left over.
    ended = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

// Text with repeats, random bytes (stored blocks), and runs of one byte mixed
// in varying shares, so that the blocks' ends fall on every bit of a byte.
std::string SegmentContent(std::mt19937_64& rng, std::size_t size) {
    static const char* const kWords[] = {"backup ", "restore ", "volume ", "segment ", "\n"};
    std::string out;
    while (out.size() < size) {
        switch (rng() % 3) {
            case 0:
                for (int i = 0; i < 64; ++i) {
                    out += kWords[rng() % 5];
                }
                break;
            case 1:
                for (int i = 0; i < 512; ++i) {
                    out += static_cast<char>(rng());
                }
                break;
            default:
                out.append(rng() % 300, static_cast<char>(rng()));
        }
    }
    // Each round adds a whole portion and may overshoot, so the surplus is cut off here. A size of
    // 0 skips the loop and gives an empty segment.
    out.resize(size);
    return out;
}

TEST(SegmentDeflater, SegmentsJoinIntoOneStreamOnEveryCodec) {
    struct Case {
        const char* name = "";
        Archive::Codec codec = Archive::Codec::Zlib;
        unsigned level = 0;
        bool pieces = false;  // each segment handed over in three pieces
    };
    const Case cases[] = {
        {.name = "zlib 9", .codec = Archive::Codec::Zlib, .level = 9},
        {.name = "best 9", .codec = Archive::Codec::Best, .level = 9},
        {.name = "libdeflate 9", .codec = Archive::Codec::Libdeflate, .level = 9},
        {.name = "libdeflate 1 in pieces",
         .codec = Archive::Codec::Libdeflate,
         .level = 1,
         .pieces = true},
        {.name = "libdeflate 0 (zlib's stored blocks)",
         .codec = Archive::Codec::Libdeflate,
         .level = 0},
        {.name = "isal 3", .codec = Archive::Codec::Isal, .level = 3},
    };
    // A fixed seed, so that a failure comes back with the same segments.
    std::mt19937_64 rng(11);
    // Sizes from nothing to a whole segment; the empty segment and the single
    // byte join like any other.
    std::vector<std::size_t> sizes = {0, 1, 2, 7, 258, 5000, Archive::data_pipeline::kSegmentSize};
    for (int i = 0; i < 200; ++i) {
        sizes.push_back(rng() % 20000);
    }
    std::vector<std::string> segments;
    for (const std::size_t size : sizes) {
        segments.push_back(SegmentContent(rng, size));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One deflater serves all segments of a case, so Begin must also clear what the segment
        // before left behind.
        auto deflater = Archive::CreateSegmentDeflater(c.level, c.codec);
        ASSERT_NE(deflater, nullptr);
        JoinedOutput output(1000);  // blocks smaller than a segment's output
        std::string whole;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const std::string& segment = segments[s];
            const auto* data = reinterpret_cast<const unsigned char*>(segment.data());
            // The data just before the segment, at most kHistorySize bytes and none for the first
            // one. Matches may reach back into it because the joined stream is inflated as one.
            const unsigned history = static_cast<unsigned>(
                std::min<std::size_t>(whole.size(), Archive::data_stream::kHistorySize));
            ASSERT_TRUE(deflater->Begin(
                reinterpret_cast<const unsigned char*>(whole.data()) + whole.size() - history,
                history));
            // Only the last segment may close the stream; the ones before it must end so that
            // another can follow.
            const bool end = s + 1 == segments.size();
            const auto size = static_cast<unsigned>(segment.size());
            if (c.pieces) {
                // For 7 bytes the pieces are 2, 1 and 4 long; for a single byte they are 0, 0 and
                // 1, so empty pieces are covered too. Only the last call marks the segment as
                // complete.
                const unsigned first = size / 3;
                const unsigned second = size / 2;
                ASSERT_TRUE(deflater->Deflate(data, first, false, end, output));
                ASSERT_TRUE(deflater->Deflate(data + first, second - first, false, end, output));
                ASSERT_TRUE(deflater->Deflate(data + second, size - second, true, end, output));
            } else {
                ASSERT_TRUE(deflater->Deflate(data, size, true, end, output));
            }
            // Appended only after the segment is deflated: the history points into this string,
            // and growing it may move its bytes.
            whole += segment;
        }
        output.Trim();
        bool ended = false;
        const std::string back = InflateJoined(output.bytes, ended);
        EXPECT_TRUE(ended);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not the whole
        // contents.
        EXPECT_TRUE(back == whole) << back.size() << " of " << whole.size() << " bytes";
    }
}

TEST(SegmentDeflater, BestTakesLibdeflateForLevelNineWhereTheBuildHasIt) {
    // Best depends on the level and on the build, while a codec asked for by name is kept, as the
    // last check shows for zlib at level 9.
    EXPECT_EQ(Archive::DeflateCodecFor(9, Archive::Codec::Best),
              Archive::HaveLibdeflate() ? Archive::Codec::Libdeflate : Archive::Codec::Zlib);
    EXPECT_EQ(Archive::DeflateCodecFor(6, Archive::Codec::Best), Archive::Codec::Zlib);
    EXPECT_EQ(Archive::DeflateCodecFor(9, Archive::Codec::Zlib), Archive::Codec::Zlib);
}

}  // namespace
