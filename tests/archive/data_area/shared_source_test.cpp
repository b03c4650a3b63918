// The archive shared by the restore's walk (a View) and its stream read-ahead
// (ReadAt): readers that take turns get their own bytes while the source is
// read in blocks, once, without a seek at every turn and never across the end
// of a volume; a failure of the source reaches a reader only where it reads
// the failing bytes, and a read-ahead at or past the end leaves the source
// good for the walk. The read-ahead goes a few blocks deep, never past the
// open volumes, and a failure it meets changes nothing the readers get. It
// runs as a task of a shared pool that holds no thread while nobody wants a
// block, and a stop takes it back from behind other work. A View with a block
// of its own reads its stretch once beside the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archive/data_area/shared_source.h"
#include "archive/data_area/work_pool.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/pool_hold.h"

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

// A View with a block of its own (a big file's writer) reads its stretch of
// the archive once, within the volumes, beside a View of the kept blocks that
// reads another stretch, and neither pushes out the other's bytes; a failure
// reaches it only where it reads the failing bytes.
TEST(SharedSource, AViewWithItsOwnBlockReadsItsStretchOnceBesideTheOthers) {
    const std::string bytes = TestBytes(4 * SharedSource::kBlockBytes + 4321, 11);
    const auto size = static_cast<file_off_t>(bytes.size());
    const file_off_t half = size / 2;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "its stretch damaged near the end" : "whole");
        const file_off_t damagedFrom = damaged ? size - 100 * kKiB : -1;
        CountingArchive source(bytes, {half / 3, half + 777}, damagedFrom);
        SharedSource shared(&source);
        SharedSource::View walk(shared);
        SharedSource::View own(shared, SharedSource::Blocks::kOwn);
        // The walk reads the first half, the own View the second, in turns.
        file_off_t at = 0;
        file_off_t mine = half;
        while (at < half || mine < size) {
            if (at < half) {
                const std::string piece = ViewRead(walk, at, 64 * kKiB);
                ASSERT_FALSE(piece.empty()) << at;
                ASSERT_TRUE(piece == bytes.substr(static_cast<std::size_t>(at), piece.size()));
                at += static_cast<file_off_t>(piece.size());
            }
            if (mine < size) {
                const std::string piece = ViewRead(own, mine, 64 * kKiB);
                ASSERT_TRUE(piece == bytes.substr(static_cast<std::size_t>(mine), piece.size()));
                if (piece.empty()) {
                    break;
                }
                mine += static_cast<file_off_t>(piece.size());
            }
        }
        shared.Stop();
        EXPECT_TRUE(walk.Good());
        EXPECT_EQ(source.crossings(), 0);
        if (damaged) {
            EXPECT_EQ(mine, damagedFrom);
            EXPECT_EQ(own.GetError().Code(), FILE_CORRUPTED);
        } else {
            EXPECT_EQ(mine, size);
            EXPECT_TRUE(own.Good());
            // Each stretch once, and the walk's read-ahead a few blocks into
            // the own View's stretch at most.
            EXPECT_GE(source.crossed(), bytes.size());
            EXPECT_LE(source.crossed(),
                      bytes.size() + SharedSource::kAheadBlocks * SharedSource::kBlockBytes);
        }
    }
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
        shared.Stop();  // the read-ahead may still be at the source: the owner looks after it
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

// Volumes whose reads the test may watch while the read-ahead runs: the
// furthest byte read, the reads that ran over a volume's end, the failed reads.
class WatchedArchive final : public VolumeFile {
  public:
    WatchedArchive(std::string bytes, std::vector<file_off_t> ends, file_off_t damagedFrom = -1)
        : VolumeFile(std::move(bytes), ends), ends_(std::move(ends)), damaged_from_(damagedFrom) {}

    using VolumeFile::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        const auto at = static_cast<file_off_t>(Position());
        unsigned asked = size;
        if (damaged_from_ >= 0 && at + size > damaged_from_) {
            asked = static_cast<unsigned>(std::max<file_off_t>(damaged_from_ - at, 0));
        }
        VolumeFile::Read(buffer, asked, got);
        if (asked < size && Good()) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            failures_.fetch_add(1);
        }
        for (const file_off_t end : ends_) {
            crossings_.fetch_add(at < end && at + got > end ? 1 : 0);
        }
        file_off_t furthest = furthest_.load();
        while (at + got > furthest && !furthest_.compare_exchange_weak(furthest, at + got)) {
        }
    }

    file_off_t furthest() const { return furthest_.load(); }
    int crossings() const { return crossings_.load(); }
    int failures() const { return failures_.load(); }

  private:
    std::vector<file_off_t> ends_;
    file_off_t damaged_from_;
    std::atomic<file_off_t> furthest_{0};
    std::atomic<int> crossings_{0};
    std::atomic<int> failures_{0};
};

// Waits until done() holds (at most 10 s), then a little more, so that a
// read-ahead that would go further has had the time to.
template <typename Done>
void Settle(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(SharedSource, TheReadAheadGoesAFewBlocksDeepButNeverPastTheOpenVolumes) {
    constexpr file_off_t kBlock = SharedSource::kBlockBytes;
    const struct {
        const char* name;
        file_off_t size;
        std::vector<file_off_t> ends;
        file_off_t furthest;  // what one read at the start brings in
    } cases[] = {
        {.name = "a long volume: its depth",
         .size = 7 * kBlock,
         .ends = {},
         .furthest = (1 + SharedSource::kAheadBlocks) * kBlock},
        {.name = "a volume ends inside a block",
         .size = 4 * kBlock,
         .ends = {2 * kBlock + 5},
         .furthest = 2 * kBlock + 5},
        {.name = "the end of the archive", .size = 2 * kBlock + 77, .ends = {}, .furthest = 2 * kBlock + 77},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        const std::string bytes = TestBytes(static_cast<std::size_t>(one.size), 11);
        WatchedArchive source(bytes, one.ends);
        SharedSource shared(&source);
        SharedSource::View view(shared);
        EXPECT_TRUE(ViewRead(view, 0, 64 * kKiB) == bytes.substr(0, 64 * kKiB));
        Settle([&] { return source.furthest() >= one.furthest; });
        EXPECT_EQ(source.furthest(), one.furthest);
        EXPECT_EQ(source.crossings(), 0);
        // The rest, read by the walk, is the archive as it is.
        EXPECT_TRUE(ViewRead(view, 64 * kKiB, static_cast<unsigned>(one.size)) ==
                    bytes.substr(64 * kKiB));
        EXPECT_TRUE(view.Good());
        shared.Stop();
        EXPECT_EQ(source.crossings(), 0);
        EXPECT_EQ(source.furthest(), one.size);
    }
}

TEST(SharedSource, AFailureTheReadAheadMeetsIsMetByTheReaderWhereTheBytesFail) {
    constexpr file_off_t kBlock = SharedSource::kBlockBytes;
    const std::string bytes = TestBytes(6 * kBlock, 12);
    const file_off_t damaged = 2 * kBlock + 100;  // inside the read-ahead's second block
    WatchedArchive source(bytes, {}, damaged);
    SharedSource shared(&source);
    SharedSource::View view(shared);
    EXPECT_TRUE(ViewRead(view, 0, 64 * kKiB) == bytes.substr(0, 64 * kKiB));
    Settle([&] { return source.failures() != 0; });
    EXPECT_EQ(source.failures(), 1);  // it stopped at the failing block
    EXPECT_TRUE(ViewRead(view, 64 * kKiB, static_cast<unsigned>(damaged - 64 * kKiB)) ==
                bytes.substr(64 * kKiB, static_cast<std::size_t>(damaged - 64 * kKiB)));
    ASSERT_TRUE(view.Good());
    EXPECT_EQ(ViewRead(view, damaged, 64 * kKiB), "");
    EXPECT_EQ(view.GetError().Code(), FILE_CORRUPTED);
    // The stream read-ahead meets it there too, and only there.
    unsigned got = 0;
    std::string piece(64 * kKiB, '\0');
    EXPECT_TRUE(shared.ReadAt(kBlock, piece.data(), 64 * kKiB, got));
    EXPECT_TRUE(piece.substr(0, got) == bytes.substr(kBlock, got));
    EXPECT_FALSE(shared.ReadAt(damaged, piece.data(), 64 * kKiB, got));
}

// One pool thread for two sources read one after the other: a read-ahead
// task that kept its thread while it waited for the next wish would leave
// the second source without any.
TEST(SharedSource, TheReadAheadGivesItsPoolThreadBackWhenNoReaderWantsABlock) {
    constexpr file_off_t kBlock = SharedSource::kBlockBytes;
    const file_off_t deep = (1 + SharedSource::kAheadBlocks) * kBlock;
    const std::string bytes = TestBytes(static_cast<std::size_t>(7 * kBlock), 13);
    Archive::WorkPool pool(1);
    WatchedArchive first(bytes, {});
    WatchedArchive second(bytes, {});
    SharedSource firstShared(&first, pool);
    SharedSource secondShared(&second, pool);
    SharedSource::View firstView(firstShared);
    SharedSource::View secondView(secondShared);
    EXPECT_TRUE(ViewRead(firstView, 0, 64 * kKiB) == bytes.substr(0, 64 * kKiB));
    Settle([&] { return first.furthest() >= deep; });
    EXPECT_EQ(first.furthest(), deep);
    EXPECT_TRUE(ViewRead(secondView, 0, 64 * kKiB) == bytes.substr(0, 64 * kKiB));
    Settle([&] { return second.furthest() >= deep; });
    EXPECT_EQ(second.furthest(), deep);
    // A later wish of the first source finds the thread again.
    EXPECT_TRUE(ViewRead(firstView, 3 * kBlock, 64 * kKiB) == bytes.substr(3 * kBlock, 64 * kKiB));
    Settle([&] { return first.furthest() >= 7 * kBlock; });
    EXPECT_EQ(first.furthest(), 7 * kBlock);
}

// The pool's only thread held by another run: the read-ahead's task waits in
// the queue, and a stop takes it back at once instead of waiting behind that
// run; the walk then reads everything itself.
TEST(SharedSource, AStopTakesBackAReadAheadQueuedBehindOtherWork) {
    constexpr file_off_t kBlock = SharedSource::kBlockBytes;
    const std::string bytes = TestBytes(static_cast<std::size_t>(3 * kBlock), 14);
    Archive::WorkPool pool(1);
    archive_test::PoolHold hold;
    Archive::WorkPool::Queue other(pool, 1);
    other.Submit(&hold);
    hold.AwaitRunning();
    WatchedArchive source(bytes, {});
    {
        SharedSource shared(&source, pool);
        SharedSource::View view(shared);
        EXPECT_TRUE(ViewRead(view, 0, 64 * kKiB) == bytes.substr(0, 64 * kKiB));
        shared.Stop();
        EXPECT_EQ(source.furthest(), kBlock);  // the walk's own block, nothing ahead
        EXPECT_TRUE(ViewRead(view, 64 * kKiB, static_cast<unsigned>(bytes.size())) ==
                    bytes.substr(64 * kKiB));
        EXPECT_TRUE(view.Good());
    }
    hold.Open();
    other.Drain();
    EXPECT_EQ(source.furthest(), 3 * kBlock);
}

}  // namespace
