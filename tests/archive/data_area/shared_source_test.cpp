// The archive shared by the restore's walk (a View) and its stream read-ahead
// (ReadAt): readers that take turns get their own bytes while the source is
// read in blocks, once, without a seek at every turn and never across the end
// of a volume; a failure of the source reaches a reader only where it reads
// the failing bytes, and a read-ahead at or past the end leaves the source
// good for the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/data_area/shared_source.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using archive_test::TestBytes;
using archive_test::VolumeFile;
using Archive::SharedSource;

constexpr unsigned kKiB = 1024;

// Volumes as the volume reader shows them: bounds asked at or past the end
// fail with FILE_EOF; the bytes from damaged_from on cannot be read. Counts
// what crossed, the reads that did not go on where the last one ended, and
// the reads that ran over the end of a volume.
class CountingArchive final : public VolumeFile {
  public:
    CountingArchive(std::string bytes, std::vector<file_off_t> ends, file_off_t damagedFrom = -1)
        : VolumeFile(std::move(bytes), ends), ends_(std::move(ends)), damaged_from_(damagedFrom) {}

    using VolumeFile::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        const auto at = static_cast<file_off_t>(Position());
        moves_ += at != last_end_ ? 1 : 0;
        unsigned asked = size;
        if (damaged_from_ >= 0 && at + size > damaged_from_) {
            asked = static_cast<unsigned>(std::max<file_off_t>(damaged_from_ - at, 0));
        }
        VolumeFile::Read(buffer, asked, got);
        if (asked < size && Good()) {
            SetError(LINE_TAG, FILE_CORRUPTED);
        }
        for (const file_off_t end : ends_) {
            crossings_ += at < end && at + got > end ? 1 : 0;
        }
        crossed_ += got;
        last_end_ = at + got;
    }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == get_volume_bounds_ioctl::kTag && Position() >= Bytes().size()) {
            SetError(LINE_TAG, FILE_EOF);
            return;
        }
        VolumeFile::IOCTL(request);
    }

    std::size_t crossed() const { return crossed_; }
    int moves() const { return moves_; }
    int crossings() const { return crossings_; }

  private:
    std::vector<file_off_t> ends_;
    file_off_t damaged_from_;
    file_off_t last_end_ = 0;
    std::size_t crossed_ = 0;
    int moves_ = 0;
    int crossings_ = 0;
};

std::string ViewRead(SharedSource::View& view, file_off_t at, unsigned size) {
    std::string out(size, '\0');
    unsigned got = 0;
    view.Seek(at);
    view.Read(out.data(), size, got);
    out.resize(got);
    return out;
}

TEST(SharedSource, ReadersTakingTurnsShareBlocksReadOnceWithinTheVolumes) {
    const std::string bytes = TestBytes(3 * SharedSource::kBlockBytes + 1234, 7);
    const auto size = static_cast<file_off_t>(bytes.size());
    CountingArchive source(bytes, {size / 2});
    SharedSource shared(&source);
    SharedSource::View view(shared);
    // The walk from the start in pieces of 64 KiB, the read-ahead 300 KiB
    // ahead of it in pieces of 128 KiB, one piece each in turn.
    file_off_t walk = 0;
    file_off_t ahead = 300 * kKiB;
    while (walk < size || ahead < size) {
        if (walk < size) {
            const std::string piece = ViewRead(view, walk, 64 * kKiB);
            ASSERT_FALSE(piece.empty()) << walk;
            ASSERT_TRUE(piece == bytes.substr(static_cast<std::size_t>(walk), piece.size())) << walk;
            walk += static_cast<file_off_t>(piece.size());
        }
        if (ahead < size) {
            std::string piece(128 * kKiB, '\0');
            unsigned got = 0;
            ASSERT_TRUE(shared.ReadAt(ahead, piece.data(), 128 * kKiB, got));
            ASSERT_NE(got, 0u) << ahead;
            ASSERT_TRUE(piece.substr(0, got) == bytes.substr(static_cast<std::size_t>(ahead), got));
            ahead += got;
        }
    }
    shared.Stop();
    EXPECT_TRUE(view.Good());
    EXPECT_EQ(source.crossed(), bytes.size());
    EXPECT_EQ(source.crossings(), 0);
    // A handful of moves between the two regions, not one at every turn (about 60).
    EXPECT_LE(source.moves(), 6);
}

TEST(SharedSource, AFailureReachesOnlyTheReaderOfTheFailingBytes) {
    const std::string bytes = TestBytes(600 * kKiB, 8);
    const file_off_t damaged = 400 * kKiB;
    {
        SCOPED_TRACE("the walk");
        CountingArchive source(bytes, {}, damaged);
        SharedSource shared(&source);
        SharedSource::View view(shared);
        for (file_off_t at = 0; at < damaged; at += 64 * kKiB) {
            const auto piece = static_cast<unsigned>(std::min<file_off_t>(64 * kKiB, damaged - at));
            EXPECT_TRUE(ViewRead(view, at, piece) == bytes.substr(static_cast<std::size_t>(at), piece));
            ASSERT_TRUE(view.Good()) << at;
        }
        EXPECT_EQ(ViewRead(view, damaged, 64 * kKiB), "");
        EXPECT_EQ(view.GetError().Code(), FILE_CORRUPTED);
    }
    {
        SCOPED_TRACE("the read-ahead");
        CountingArchive source(bytes, {}, damaged);
        SharedSource shared(&source);
        std::string piece(128 * kKiB, '\0');
        for (file_off_t at = 0; at < damaged;) {
            unsigned got = 0;
            ASSERT_TRUE(shared.ReadAt(at, piece.data(), 128 * kKiB, got)) << at;
            ASSERT_NE(got, 0u);
            at += got;
        }
        unsigned got = 0;
        EXPECT_FALSE(shared.ReadAt(damaged, piece.data(), 128 * kKiB, got));
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(source.Good());
    }
}

TEST(SharedSource, AReadAheadAtOrPastTheEndLeavesTheSourceGood) {
    const std::string bytes = TestBytes(100 * kKiB, 9);
    const auto size = static_cast<file_off_t>(bytes.size());
    for (const file_off_t at : {size, size + 99}) {
        CountingArchive source(bytes, {});
        SharedSource shared(&source);
        SharedSource::View view(shared);
        char byte = 0;
        unsigned got = 1;
        EXPECT_TRUE(shared.ReadAt(at, &byte, 1, got));
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(source.Good());
        EXPECT_TRUE(ViewRead(view, 0, 100 * kKiB) == bytes);
        EXPECT_TRUE(view.Good());
    }
}

}  // namespace
