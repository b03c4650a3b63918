// File spaces and the write limiters behind their volume files. The speed
// limiters run on a scripted clock: nothing here sleeps.
#include "backup/file_space.h"

#include <time.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/write_limiters.h"
#include "tests/support/memory_tree.h"

namespace {

using backupmedia::AbsoluteSpeedLimitator;
using backupmedia::CalculateSplitSize;
using backupmedia::FileSpaceWrapper;
using backupmedia::FileSpaceWrapperNoCache;
using backupmedia::FileSpaceWrapperWithReserve;
using backupmedia::LimiterClock;
using backupmedia::NetworkTime;
using backupmedia::PercentSpeedLimitator;
using backupmedia::SizeLimitator;
using test_support::MemoryTree;
using test_support::NewMemoryDir;

// Drops what is below a millisecond. It also holds for negative times, where the nanoseconds stay
// positive: -1 s and 900000000 ns give -1000 + 900 = -100.
std::int64_t Milliseconds(const NetworkTime& time) {
    return time.seconds * 1000 + time.nanoseconds / 1000000;
}

// Time moves only when someone sleeps or a write takes time.
class ScriptedClock final : public LimiterClock {
  public:
    NetworkTime Now() override {
        // Counting the readings lets a test see whether a limiter is at work at all, even when it
        // does not pause.
        ++reads;
        return now;
    }
    void Sleep(const NetworkTime& span) override {
        // A pause is recorded and then passes at once, in whole milliseconds. The code under test
        // sees the time gone by just as after a real sleep.
        pauses.push_back(Milliseconds(span));
        Advance(static_cast<unsigned>(Milliseconds(span)));
    }
    void Advance(unsigned milliseconds) { now += milliseconds; }

    NetworkTime now;
    int reads = 0;
    std::vector<std::int64_t> pauses;
};

// Records when each write began and how big it was; each write takes `cost`.
class TimedFile final : public o_file {
  public:
    TimedFile(ScriptedClock& clock, unsigned cost) : clock_(clock), cost_(cost) {}
    using o_file::Write;
    void Write(const void*, unsigned size, unsigned& put) override {
        // The entry is made before the clock moves, so `at` is the beginning of the write. The
        // file takes whatever it is given, which leaves any shortening to the limiter in front of
        // it.
        writes.push_back({Milliseconds(clock_.now), size});
        clock_.Advance(cost_);
        put = size;
    }
    struct Entry {
        std::int64_t at;
        unsigned size;
    };
    std::vector<Entry> writes;

  private:
    // Held by reference, so the clock has to be declared before the limiter that owns this file
    // and be destroyed after it.
    ScriptedClock& clock_;
    unsigned cost_;
};

TEST(WriteLimitersTest, SplitSizeIsWholeSectorsWithinU32) {
    struct Case {
        long long size;
        unsigned sector;
        unsigned expected;
    };
    const Case cases[] = {
        {.size = 1000, .sector = 512, .expected = 1024},
        {.size = 0, .sector = 512, .expected = 0},
        {.size = 0xFFFFFFFF, .sector = 512, .expected = 0xFFFFFE00},
        {.size = 1, .sector = 4096, .expected = 4096},
        {.size = 1048576, .sector = 1, .expected = 1048576},
        {.size = 1LL << 40, .sector = 1, .expected = 0xFFFFFFFF},
    };
    // Sizes are rounded up to whole sectors: 1000 becomes 1024. Where rounding up would leave 32
    // bits, the largest multiple that fits is used, 0xFFFFFE00 for 512-byte sectors, and 1 << 40
    // becomes 0xFFFFFFFF.
    for (const Case& c : cases) {
        EXPECT_EQ(CalculateSplitSize(c.size, c.sector), c.expected) << c.size << "/" << c.sector;
    }
}

TEST(WriteLimitersTest, NetworkTimeArithmetic) {
    NetworkTime time(1500);
    EXPECT_EQ(time.seconds, 1);
    EXPECT_EQ(time.nanoseconds, 500000000);
    // 500 ms and 600 ms pass one second, so the sum has to carry: 2 s and 100 ms.
    time += 600;
    EXPECT_EQ(time.seconds, 2);
    EXPECT_EQ(time.nanoseconds, 100000000);
    EXPECT_EQ(static_cast<unsigned long>(time), 2100u);
    NetworkTime later = time;
    later -= NetworkTime(2200);  // 2100 - 2200 ms
    EXPECT_TRUE(later.Expired());
    // A negative time keeps its nanoseconds between 0 and one second and borrows from the seconds:
    // -100 ms is -1 s plus 900 ms. Code that looks at one field alone would misread it.
    EXPECT_EQ(later.seconds, -1);
    EXPECT_EQ(later.nanoseconds, 900000000);
}

TEST(WriteLimitersTest, TheLimiterClockIsTheMonotonicOne) {
    // A wall-clock reading would be decades away from the monotonic one.
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const NetworkTime now = NetworkTime::GetTime();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(now.seconds, before.tv_sec);
    EXPECT_LE(now.seconds, after.tv_sec);
}

TEST(WriteLimitersTest, SizeLimiterShortensWritesWithoutAnError) {
    // Both kinds of limit cut in the same way. The flag just decides what LimitExceeded reports:
    // true if the limit is a split size, false if it is the free space.
    for (const bool split : {true, false}) {
        ScriptedClock clock;
        SizeLimitator limited(std::make_unique<TimedFile>(clock, 0), 100, split);
        const std::string data(4096, 'x');
        unsigned put = 0;
        // 100 bytes is the limit for the whole file, not for one write: the first write uses it up
        // and the second gets nothing. Callers have to look at `put`, since there is no error to
        // notice.
        limited.Write(data.data(), 4096, put);
        EXPECT_EQ(put, 100u);
        limited.Write(data.data(), 4096, put);
        EXPECT_EQ(put, 0u);  // the medium is full: no error
        EXPECT_TRUE(limited.Good());
        EXPECT_EQ(limited.LimitExceeded(), split);
    }
}

TEST(WriteLimitersTest, AbsoluteSpeedCutsWritesIntoOneSecondPieces) {
    ScriptedClock clock;
    auto file = std::make_unique<TimedFile>(clock, 0);
    // The limiter owns the file. This pointer is kept to look at the recorded writes and is valid
    // as long as the limiter lives.
    TimedFile* seen = file.get();
    AbsoluteSpeedLimitator limited(std::move(file), 1048576, 1, clock);
    const std::string data(4 << 20, 'x');
    unsigned put = 0;
    limited.Write(data.data(), static_cast<unsigned>(data.size()), put);
    EXPECT_EQ(put, data.size());
    ASSERT_EQ(seen->writes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The first piece goes out at once and each further one waits until the second paid for by
        // the piece before it is over: 0, 1000, 2000 and 3000 ms.
        EXPECT_EQ(seen->writes[i].at, static_cast<std::int64_t>(i) * 1000);
        EXPECT_EQ(seen->writes[i].size, 1048576u);
    }

    // Pieces are whole sectors: 1000 bytes per second on 512-byte sectors.
    ScriptedClock slow_clock;
    auto slow_file = std::make_unique<TimedFile>(slow_clock, 0);
    TimedFile* slow_seen = slow_file.get();
    AbsoluteSpeedLimitator slow(std::move(slow_file), 1000, 512, slow_clock);
    slow.Write(data.data(), 3072, put);
    ASSERT_EQ(slow_seen->writes.size(), 3u);
    // 1000 bytes round up to two sectors, 1024 bytes, which at 1000 bytes per second last 1024 ms.
    // Keeping pieces one second apart would exceed the speed that was asked for.
    EXPECT_EQ(slow_seen->writes[1].at, 1024);
    EXPECT_EQ(slow_seen->writes[2].at, 2048);
}

TEST(WriteLimitersTest, PercentSpeedPausesForTheRestOfEachWindow) {
    // Writing half of the time, each write taking 100 ms: before each write
    // the pauses of the window add up to half of the time since it began.
    ScriptedClock clock;
    auto file = std::make_unique<TimedFile>(clock, 100);
    TimedFile* seen = file.get();
    PercentSpeedLimitator limited(std::move(file), 50, clock);
    const char byte = 'x';
    unsigned put = 0;
    for (int i = 0; i < 12; ++i) {
        limited.Write(&byte, 1, put);
        ASSERT_EQ(put, 1u);
    }
    ASSERT_GE(clock.pauses.size(), 4u);
    // No pause comes before the first write, as no time has passed. Later ones are half of the
    // elapsed time less the pauses already made: 250 / 2 - 50 = 75, then 425 / 2 = 212 without the
    // fraction, less 125, which is 87.
    EXPECT_EQ(clock.pauses[0], 50);  // 100 ms in, 50 ms due
    EXPECT_EQ(clock.pauses[1], 75);  // 250 ms in, 125 ms due
    EXPECT_EQ(clock.pauses[2], 87);  // 425 ms in, 212 ms due
    // The eleventh write closes the window; the twelfth pauses for half of
    // the one write of the new window.
    EXPECT_EQ(clock.pauses.back(), 50);
    EXPECT_EQ(seen->writes.size(), 12u);
}

class FileSpaceTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryTree> tree = std::make_shared<MemoryTree>();
};

TEST_F(FileSpaceTest, UnbufferedViewSetsSectorSizeAndAlignment) {
    std::unique_ptr<FileSpaceWrapper> plain(
        FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(NewMemoryDir(tree), true));
    // A sector size of 1 means that lengths and buffers need no alignment. The same values come
    // back below when the unbuffered view is not asked for, even on a directory with 512-byte
    // sectors.
    EXPECT_EQ(plain->GetSectorSize(), 1u);  // no NCDR answer: a plain wrapper
    EXPECT_EQ(plain->GetBufferAlignment(), 1u);

    tree->sector = 512;
    std::unique_ptr<FileSpaceWrapper> unbuffered(
        FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(NewMemoryDir(tree), true));
    EXPECT_EQ(unbuffered->GetSectorSize(), 512u);
    EXPECT_EQ(unbuffered->GetBufferAlignment(), 512u);
    std::unique_ptr<FileSpaceWrapper> asked_not(
        FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(NewMemoryDir(tree), false));
    EXPECT_EQ(asked_not->GetSectorSize(), 1u);
    EXPECT_EQ(FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(nullptr, true), nullptr);
}

TEST_F(FileSpaceTest, SplitSizeLimitsEachVolumeInWholeSectors) {
    tree->sector = 512;
    // Unbuffered writes need a buffer on a sector boundary as well as whole sectors in length. The
    // alignment here is more than the 512 bytes required.
    alignas(4096) static const unsigned char data[4096] = {};
    struct Case {
        bool no_cache;
        std::size_t taken;
    };
    for (const Case c :
         {Case{.no_cache = true, .taken = 512}, Case{.no_cache = false, .taken = 1000}}) {
        std::unique_ptr<FileSpaceWrapper> space(
            FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(NewMemoryDir(tree), c.no_cache));
        // The limit is rounded down to whole sectors, since a volume must not exceed it: 1000
        // allows one sector of 512 unbuffered, and all 1000 bytes when the sector size is 1.
        space->SetSplitSize(1000);
        std::unique_ptr<o_file> file(space->Create(u"v1", 0, 1 << 20));
        ASSERT_NE(file, nullptr);
        unsigned put = 0;
        file->Write(data, c.no_cache ? 1024 : 4096, put);
        EXPECT_EQ(put, c.taken);
        file->Write(data, 512, put);
        EXPECT_EQ(put, 0u);  // full, without an error
        EXPECT_TRUE(file->Good());
        // Close takes the file over, hence the release. True tells the caller that the volume
        // ended at the split size and the next one can follow without a question.
        EXPECT_TRUE(space->Close(file.release()));  // ended at the split size
    }
}

TEST_F(FileSpaceTest, CreateRules) {
    tree->sector = 512;
    std::unique_ptr<FileSpaceWrapper> space(
        FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(NewMemoryDir(tree), true));
    // The minimum becomes 1024, above the maximum.
    EXPECT_EQ(space->Create(u"v1", 1000, 1000), nullptr);
    EXPECT_EQ(space->GetError().Code(), FILE_CREATE_ERROR);
    EXPECT_FALSE(tree->Has(u"v1"));

    // No split size: limited by the free space only, so Close asks the user.
    std::unique_ptr<o_file> file(space->Create(u"v1", 1024, 1024));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(space->Close(file.release()));

    tree->fail_create[u"v2"] = FILE_ACCESS_DENIED;
    EXPECT_EQ(space->Create(u"v2", 0, 1024), nullptr);
    EXPECT_EQ(space->GetError().Code(), FILE_ACCESS_DENIED);
    space->FormatDisk();
    // An ordinary directory cannot be formatted. The writer passes this error on with its next
    // question when a callback asks for formatting.
    EXPECT_EQ(space->GetError().Code(), FILE_UNSUPPORTED);
}

TEST_F(FileSpaceTest, ReserveKeepsHalfAMegabyteFree) {
    tree->free_space = FileSpaceWrapperWithReserve::kReserve + 5000;
    std::unique_ptr<FileSpaceWrapper> space(
        FileSpaceWrapperNoCache<FileSpaceWrapperWithReserve>::Create(NewMemoryDir(tree), false));
    // The free space counts for the last volume only: the reserve is taken off and 5000 remain.
    // With a split size the smaller value wins, so 3000 is the answer further down.
    EXPECT_EQ(space->MaxFileSize(u"v1", false), backupmedia::volume::kNoLimit);
    EXPECT_EQ(space->MaxFileSize(u"v1", true), 5000);
    space->SetSplitSize(3000);
    EXPECT_EQ(space->MaxFileSize(u"v1", true), 3000);
    // The 6000 bytes needed at least are more than the 5000 above the reserve, so the creation
    // fails at once instead of in the middle of a volume.
    EXPECT_EQ(space->Create(u"v1", 6000, 8000), nullptr);
    EXPECT_EQ(space->GetError().Code(), FILE_DISK_FULL);

    tree->free_space = 1000;  // below the reserve
    // Even with a minimum of 0 no file is made, as nothing is left above the reserve.
    EXPECT_EQ(space->Create(u"v1", 0, 8000), nullptr);
    EXPECT_EQ(space->GetError().Code(), FILE_DISK_FULL);
}

TEST_F(FileSpaceTest, WriteSpeedChoosesTheLimiter) {
    struct Case {
        std::int64_t speed;
        bool paced;
    };
    const Case cases[] = {
        {.speed = 0, .paced = false},     {.speed = -100, .paced = false},
        {.speed = -1000, .paced = false}, {.speed = -1, .paced = true},
        {.speed = -99, .paced = true},    {.speed = 4096, .paced = true},
    };
    const std::string data(100, 'x');
    for (const Case& c : cases) {
        ScriptedClock clock;
        FileSpaceWrapper space(NewMemoryDir(tree));
        // Clock and speed have to be set before Create, which puts the limiter around the new
        // file.
        space.SetClock(clock);
        space.SetWriteSpeed(c.speed);
        std::unique_ptr<o_file> file(space.Create(u"v1", 0, 1 << 20));
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 3; ++i) {
            file->Write(data.data(), 100);
        }
        EXPECT_TRUE(file->Good());
        // A speed limiter reads the clock and an unlimited file does not. So 0, -100 and anything
        // lower leave the file unpaced, while -1 to -99 and positive speeds pace it. Which of the
        // two speed limiters was chosen is not told apart here.
        EXPECT_EQ(clock.reads > 0, c.paced) << c.speed;
    }
}

}  // namespace
