// The unpacker reads a data area's streams to their ends whatever the
// inflater keeps back: an inflater may take a stream's last input at once and
// give the output for it over later steps, after the file has no more input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/unpacker.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using Archive::Codec;
using Archive::ComplexOffset;

// Everything from the first stream on, in steps of at most step bytes.
std::string ReadAll(Archive::Unpacker& unpacker, unsigned step) {
    ComplexOffset at(0, 0);
    std::string out;
    for (;;) {
        const unsigned char* data = nullptr;
        unsigned got = 0;
        unpacker.UnpackDataFromPos(at, data, step, got);
        if (got == 0) {
            return out;
        }
        out.append(reinterpret_cast<const char*>(data), got);
        at.UnpackedOffset += got;
    }
}

// Takes every byte it is offered at once and gives the output for it at most
// room bytes a step, as an inflater may (ISA-L does with little room). Bytes
// offered behind a stream's end are its Unused() ones.
class HoldingInflater final : public Archive::Inflater {
  public:
    bool Reset() override {
        input_.clear();
        output_.clear();
        given_ = 0;
        ended_ = false;
        return inner_ != nullptr && inner_->Reset();
    }
    Result Inflate(const unsigned char* input, unsigned size, unsigned char* output, unsigned room,
                   unsigned& taken, unsigned& produced) override {
        input_.append(reinterpret_cast<const char*>(input), size);
        taken = size;
        while (!ended_ && !input_.empty()) {
            unsigned char piece[4096];
            unsigned used = 0;
            unsigned made = 0;
            const Result result = inner_->Inflate(reinterpret_cast<const unsigned char*>(input_.data()),
                                                  static_cast<unsigned>(input_.size()), piece,
                                                  sizeof piece, used, made);
            if (result == kError) {
                return kError;
            }
            input_.erase(0, used);
            output_.append(reinterpret_cast<const char*>(piece), made);
            ended_ = result == kEnd;
            if (used == 0 && made == 0) {
                break;
            }
        }
        produced = static_cast<unsigned>(std::min<std::size_t>(room, output_.size() - given_));
        std::memcpy(output, output_.data() + given_, produced);
        given_ += produced;
        return ended_ && given_ == output_.size() ? kEnd : kMore;
    }
    unsigned Unused() const override { return static_cast<unsigned>(input_.size()); }

  private:
    std::unique_ptr<Archive::Inflater> inner_ = Archive::CreateInflater(Codec::Zlib);
    std::string input_;
    std::string output_;
    std::size_t given_ = 0;
    bool ended_ = false;
};

// A reader whose input has run out asks again while the inflater still gives:
// the last stream of a file is read to its end, and the streams before it
// each from the first byte the inflater left.
TEST(Unpacker, AnInflaterHoldingOutputIsAskedAgainAtTheFilesEnd) {
    std::string packed;
    std::string unpacked;
    for (unsigned i = 0; i < 3; ++i) {
        const std::string data = archive_test::TestBytes(50000, i + 1) + std::string(150000, 'z');
        packed += archive_test::RawDeflate(data, 1);
        unpacked += data;
    }
    file_test::memory_file file(packed);
    Archive::CachedFile cache(&file);
    Archive::Unpacker unpacker(&cache, [] { return std::make_unique<HoldingInflater>(); });
    const std::string read = ReadAll(unpacker, 50000);
    EXPECT_EQ(read.size(), unpacked.size());
    EXPECT_TRUE(read == unpacked);
    EXPECT_TRUE(unpacker.Good());
}

TEST(Unpacker, AStreamEndingAtTheFilesEndIsReadWhole) {
    const std::string noise = archive_test::TestBytes(100000, 7);
    struct Case {
        const char* name;
        std::string data;
        int level;
    };
    // A long run of one byte after the noise: its last few packed bytes
    // stand for several windows of output.
    const Case cases[] = {
        {.name = "noise then a long run", .data = noise + std::string(300000, 'x'), .level = 1},
        {.name = "a long run alone", .data = std::string(500000, '\0'), .level = 9},
        {.name = "noise", .data = noise, .level = 6},
        {.name = "one byte", .data = "a", .level = 1},
    };
    std::vector<Codec> codecs{Codec::Zlib};
    if (Archive::HaveIsal()) {
        codecs.push_back(Codec::Isal);
    }
    for (const Codec codec : codecs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (codec == Codec::Isal ? " (ISA-L)" : " (zlib)"));
            file_test::memory_file file(archive_test::RawDeflate(c.data, c.level));
            Archive::CachedFile cache(&file);
            Archive::Unpacker unpacker(&cache, codec);
            const std::string read = ReadAll(unpacker, 50000);
            EXPECT_EQ(read.size(), c.data.size());
            EXPECT_TRUE(read == c.data);
            EXPECT_TRUE(unpacker.Good());
        }
    }
}

}  // namespace
