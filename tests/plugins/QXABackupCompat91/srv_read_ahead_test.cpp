// The backup node's read-ahead of a volume the peer reads front to back: what
// it asks the file for, and that nothing it does (or fails to do) changes
// what the reads return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/channel/srv_read_ahead.h"
#include "tests/file/memory_file.h"

namespace {

using QXA::Jqr91::SrvReadAhead;

constexpr unsigned kMiB = 1u << 20;
constexpr file_off_t kWindow = SrvReadAhead::kWindowBytes;

// Bytes that differ at every offset of a block (a unit of prime length, repeated).
std::string Pattern(std::size_t size) {
    std::string unit(65521, '\0');
    for (std::size_t i = 0; i < unit.size(); ++i) {
        unit[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    std::string bytes;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) {
        bytes += unit;
    }
    bytes.resize(size);
    return bytes;
}

// A volume that answers RDAH as the local file does (clipped at its end) and
// keeps what it was asked; it can fail the request, not answer it at all, or
// fail the position query instead.
class HintedFile final : public file_test::memory_file {
  public:
    enum class Mode { kAnswer, kFail, kUnanswered, kPositionFails };
    struct Asked {
        file_off_t start;
        file_off_t length;
        file_off_t reader_at;  // the file's position when it was asked
    };

    HintedFile(std::string bytes, Mode mode) : memory_file(std::move(bytes)), mode_(mode) {}

    file_off_t SeekRel(file_off_t offset) override {
        if (mode_ == Mode::kPositionFails && offset == 0) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        return memory_file::SeekRel(offset);
    }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != read_ahead_ioctl::kTag || mode_ == Mode::kUnanswered) {
            memory_file::IOCTL(request);
            return;
        }
        auto& range = static_cast<read_ahead_ioctl&>(request);
        asked_.push_back({range.start, range.length, static_cast<file_off_t>(Position())});
        if (mode_ == Mode::kFail) {
            SetError(LINE_TAG, FILE_READ_ERROR);
            return;
        }
        const auto size = static_cast<file_off_t>(Bytes().size());
        range.asked = range.start < size ? std::min(range.length, size - range.start) : 0;
    }

    const std::vector<Asked>& asked() const { return asked_; }

  private:
    Mode mode_;
    std::vector<Asked> asked_;
};

// One "read" of the server: the read, then the read-ahead.
std::string ServeRead(HintedFile& file, SrvReadAhead& ahead, unsigned count) {
    std::string out(count, '\0');
    unsigned got = 0;
    file.Read(out.data(), count, got);
    out.resize(got);
    ahead.AfterRead(file, got);
    return out;
}

TEST(SrvReadAhead, ReadsFrontToBackAskAWindowAheadOnceAndNeverBehind) {
    const std::string bytes = Pattern(20 * kMiB + 12345);
    HintedFile file(bytes, HintedFile::Mode::kAnswer);
    SrvReadAhead ahead;
    std::string read;
    for (std::string piece; !(piece = ServeRead(file, ahead, kMiB)).empty();) {
        read += piece;
    }
    EXPECT_TRUE(read == bytes);
    EXPECT_TRUE(file.Good());
    // The first read alone asks nothing; then windows that follow each other
    // without overlap, each ahead of the reader and at most a window beyond it.
    ASSERT_FALSE(file.asked().empty());
    file_off_t covered = 2 * kMiB;
    for (const HintedFile::Asked& asked : file.asked()) {
        EXPECT_GE(asked.start, asked.reader_at);
        EXPECT_EQ(asked.start, covered);
        EXPECT_LE(asked.start + asked.length, asked.reader_at + kWindow);
        EXPECT_GT(asked.length, 0);
        covered = asked.start + asked.length;
    }
    // About one request per half window, not one per read.
    EXPECT_LE(file.asked().size(), 21u * kMiB / (kWindow / 2) + 1);
}

TEST(SrvReadAhead, AReadAfterASeekAsksNothing) {
    const std::string bytes = Pattern(7 * kMiB);
    HintedFile file(bytes, HintedFile::Mode::kAnswer);
    SrvReadAhead ahead;
    for (const file_off_t at : {file_off_t{0}, file_off_t{5} * kMiB, file_off_t{2} * kMiB}) {
        file.Seek(at);
        EXPECT_TRUE(ServeRead(file, ahead, kMiB) == bytes.substr(at, kMiB));
    }
    EXPECT_TRUE(file.asked().empty());
    // Going on from there asks again.
    EXPECT_TRUE(ServeRead(file, ahead, kMiB) == bytes.substr(3 * kMiB, kMiB));
    ASSERT_EQ(file.asked().size(), 1u);
    EXPECT_EQ(file.asked()[0].start, 4 * kMiB);
}

TEST(SrvReadAhead, AFailingOrUnansweredReadAheadLeavesTheReadsAsTheyWere) {
    const struct {
        const char* name;
        HintedFile::Mode mode;
        bool asks;
    } cases[] = {
        {.name = "the request fails", .mode = HintedFile::Mode::kFail, .asks = true},
        {.name = "the file does not answer", .mode = HintedFile::Mode::kUnanswered, .asks = false},
        {.name = "the position cannot be had", .mode = HintedFile::Mode::kPositionFails,
         .asks = false},
    };
    const std::string bytes = Pattern(6 * kMiB + 7);
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        HintedFile file(bytes, one.mode);
        SrvReadAhead ahead;
        std::string read;
        for (std::string piece; !(piece = ServeRead(file, ahead, kMiB)).empty();) {
            ASSERT_TRUE(file.Good()) << read.size();
            read += piece;
        }
        EXPECT_TRUE(read == bytes);
        EXPECT_TRUE(file.Good());
        EXPECT_EQ(!file.asked().empty(), one.asks);
    }
}

TEST(SrvReadAhead, AFailedReadIsLeftToItsReaderAndEndsTheRun) {
    const std::string bytes = Pattern(4 * kMiB);
    HintedFile file(bytes, HintedFile::Mode::kAnswer);
    SrvReadAhead ahead;
    EXPECT_EQ(ServeRead(file, ahead, kMiB).size(), kMiB);
    file.FailNext(FILE_READ_ERROR);
    EXPECT_TRUE(ServeRead(file, ahead, kMiB).empty());
    EXPECT_EQ(file.GetError().Code(), FILE_READ_ERROR);  // the reply's error stays
    EXPECT_TRUE(file.asked().empty());
}

}  // namespace
