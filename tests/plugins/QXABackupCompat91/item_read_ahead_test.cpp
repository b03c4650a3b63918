// A large file's data read ahead of its copy: the caller reads the same
// bytes in the same blocks as from the file itself, a failure of the file
// shows after every byte read before it (a damaged file never reads as a
// whole one, nor as a shorter one that ended well), and dropping the reader
// early stops its thread without reading the file to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "file/file.h"
#include "file/file_error.h"
#include "plugins/QXABackupCompat91/client/linux/item_read_ahead.h"

namespace {

using QXA::Jqr91::ItemReadAhead;

unsigned char PatternByte(std::uint64_t at) {
    return static_cast<unsigned char>((at * 131 + 7) >> 3);
}

// size bytes of a pattern; with failAt, the read at that position fails with
// code (the bytes before it come first).
class PatternFile final : public i_file {
  public:
    PatternFile(std::uint64_t size, std::uint64_t failAt, unsigned code)
        : size_(size), fail_at_(failAt), code_(code) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        ++reads;
        if (Bad()) {
            return;
        }
        if (position_ == fail_at_) {
            SetError(LINE_TAG, code_);
            return;
        }
        const std::uint64_t end = std::min(size_, fail_at_);
        const auto step = static_cast<unsigned>(std::min<std::uint64_t>(size, end - position_));
        for (unsigned i = 0; i < step; ++i) {
            static_cast<unsigned char*>(buffer)[i] = PatternByte(position_ + i);
        }
        position_ += step;
        got = step;
    }
    std::atomic<int> reads{0};

  private:
    std::uint64_t size_;
    std::uint64_t fail_at_;
    unsigned code_;
    std::uint64_t position_ = 0;
};

TEST(ItemReadAhead, BlocksBytesAndTheFailureComeAsFromTheFileItself) {
    constexpr std::uint64_t kMiB = 1u << 20;
    constexpr std::uint64_t kNever = UINT64_MAX;
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t fail_at = kNever;
        unsigned code = 0;
        unsigned error = 0;  // the error after the bytes (0: none)
    };
    const Case cases[] = {
        {.name = "empty", .size = 0},
        {.name = "shorter than a block", .size = 10},
        {.name = "whole pieces", .size = 3 * kMiB},
        {.name = "pieces and a rest", .size = 3 * kMiB + 5},
        {.name = "more than the pieces that may wait", .size = 9 * kMiB + 4097},
        {.name = "damaged in its second piece",
         .size = 4 * kMiB,
         .fail_at = kMiB + kMiB / 2 + 3,
         .code = FILE_CORRUPTED,
         .error = FILE_CORRUPTED},
        {.name = "damaged at the start", .size = kMiB, .fail_at = 0, .code = FILE_READ_ERROR, .error = FILE_READ_ERROR},
        {.name = "ends with FILE_EOF", .size = 2 * kMiB, .fail_at = 2 * kMiB, .code = FILE_EOF, .error = FILE_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternFile file(c.size, c.fail_at, c.code);
        ItemReadAhead ahead(file);
        const std::uint64_t expected = std::min(c.size, c.fail_at);
        std::uint64_t at = 0;
        bool same = true;
        unsigned char block[4096];
        for (;;) {
            unsigned got = 0;
            ahead.Read(block, sizeof block, got);
            for (unsigned i = 0; i < got && same; ++i) {
                same = block[i] == PatternByte(at + i);
            }
            at += got;
            if (got < sizeof block) {
                // Short only at the end of what the file gave.
                EXPECT_EQ(at, expected);
                break;
            }
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(at, expected);
        unsigned got = 0;
        ahead.Read(block, sizeof block, got);
        EXPECT_EQ(got, 0u);
        if (c.error == 0) {
            EXPECT_TRUE(ahead.Good());
        } else {
            EXPECT_EQ(ahead.GetError().Code(), c.error);
        }
    }
}

TEST(ItemReadAhead, DroppedEarlyItStopsWithoutReadingTheFileToItsEnd) {
    PatternFile file(std::uint64_t{1} << 40, UINT64_MAX, 0);
    {
        ItemReadAhead ahead(file);
        unsigned char block[4096];
        unsigned got = 0;
        ahead.Read(block, sizeof block, got);
        EXPECT_EQ(got, sizeof block);
    }
    // The pieces that may wait, the one in the making and the one taken.
    EXPECT_LE(file.reads.load(), static_cast<int>(ItemReadAhead::kPieces) + 2);
    // The file is the caller's again.
    unsigned char byte = 0;
    unsigned got = 0;
    file.Read(&byte, 1, got);
    EXPECT_EQ(got, 1u);
}

}  // namespace
