// The read cache: its windows, the volume bounds that limit every refill, and
// its least-recently-used list.
#include <gtest/gtest.h>

#include "archive/data_area/cached_file.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;
using Archive::CachedFile;

// The most one refill brings in, 65536 bytes. Offsets and file sizes below are built from it so
// that each read falls on a known side of a window's end.
constexpr unsigned kWindow = 0x10000;

TEST(ReadCache, AHitCostsNoReadAndTheBoundsAreAskedOnce) {
    VolumeFile source(TestBytes(3 * kWindow, 1));
    CachedFile cache(&source);
    unsigned got = 0;
    const unsigned char* first = cache.Read(0, got);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(got, kWindow);
    EXPECT_EQ(source.BoundsRequests(), 1);
    EXPECT_EQ(source.Reads(), 1);

    const unsigned char* inside = cache.Read(kWindow - 10, got);
    // A hit returns a pointer into the buffer already filled, and the count is what is left of
    // that window: 65536 - 65526 = 10 bytes.
    EXPECT_EQ(inside, first + kWindow - 10);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(source.Reads(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inside), got),
              source.Bytes().substr(kWindow - 10, 10));
}

TEST(ReadCache, WithoutVolumesReadsWholeWindowsToTheEnd) {
    VolumeFile source(TestBytes(kWindow + 300, 2), {}, false);
    CachedFile cache(&source);
    unsigned got = 0;
    ASSERT_NE(cache.Read(0, got), nullptr);
    EXPECT_EQ(got, kWindow);
    EXPECT_TRUE(cache.Good());
    ASSERT_NE(cache.Read(kWindow, got), nullptr);
    EXPECT_EQ(got, 300u);
    // An offset at the end of the data gives null and a count of 0 but no error, so callers need
    // Good() to tell the end from a failure.
    EXPECT_EQ(cache.Read(kWindow + 300, got), nullptr);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(cache.Good());
}

TEST(ReadCache, ARefillStopsAtTheEndOfItsVolume) {
    VolumeFile source(TestBytes(200000, 3), {5100});
    CachedFile cache(&source);
    unsigned got = 0;
    // The volume ends at 5100, so a refill from 5000 may take only 5100 - 5000 = 100 bytes,
    // although the file goes on.
    ASSERT_NE(cache.Read(5000, got), nullptr);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(source.LastReadSize(), 100u);
    EXPECT_EQ(source.BoundsRequests(), 1);

    // The next volume's bounds are asked for at its first byte.
    const unsigned char* next = cache.Read(5100, got);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(source.BoundsRequests(), 2);
    EXPECT_EQ(got, kWindow);
    EXPECT_EQ(next[0], static_cast<unsigned char>(source.Bytes()[5100]));
}

TEST(ReadCache, LeastRecentlyUsedList) {
    // The arguments after the list are the place moved from and the place moved to. Moving 2 to 0
    // at once equals moving 2 to 1 and then 1 to 0, and a move onto the same place changes
    // nothing.
    EXPECT_EQ(CachedFile::UpdateLru(136, 0, 2), 17u);
    EXPECT_EQ(CachedFile::FindLru(136, 2), 2u);
    EXPECT_EQ(CachedFile::FindLru(17, 0), 2u);
    EXPECT_EQ(CachedFile::UpdateLru(136, 2, 0),
              CachedFile::UpdateLru(CachedFile::UpdateLru(136, 2, 1), 1, 0));
    EXPECT_EQ(CachedFile::UpdateLru(136, 1, 1), 136u);

    // Without Next, misses keep refilling the same window; after Next on the
    // current window another window is refilled.
    VolumeFile source(TestBytes(5 * kWindow, 4));
    CachedFile cache(&source);
    unsigned got = 0;
    // The pointers are compared as addresses only: the second read refills the buffer that the
    // first one returned, so the bytes behind an earlier pointer do not outlast a later miss.
    const unsigned char* a = cache.Read(0, got);
    const unsigned char* b = cache.Read(2 * kWindow, got);
    EXPECT_EQ(a, b);
    cache.Next(2 * kWindow + 5);
    const unsigned char* c = cache.Read(4 * kWindow, got);
    EXPECT_NE(c, b);
    EXPECT_EQ(cache.Read(2 * kWindow, got), b);  // still cached
}

TEST(ReadCache, FailuresAndNegativeOffsets) {
    VolumeFile source(TestBytes(1000, 5));
    CachedFile cache(&source);
    // Starts at a value other than zero so that the reset of the count on a refused offset can be
    // seen.
    unsigned got = 7;
    EXPECT_EQ(cache.Read(-1, got), nullptr);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(cache.Good());

    source.FailBounds(FILE_READ_ERROR);
    EXPECT_EQ(cache.Read(0, got), nullptr);
    EXPECT_EQ(cache.GetError().Code(), FILE_READ_ERROR);
    EXPECT_TRUE(source.Good());

    // A new source and cache, because the first cache already holds an error that would hide what
    // this read does.
    VolumeFile failing(TestBytes(1000, 6));
    CachedFile reading(&failing);
    failing.FailNext(FILE_NETWORK_ERROR);
    EXPECT_EQ(reading.Read(0, got), nullptr);
    EXPECT_EQ(reading.GetError().Code(), FILE_NETWORK_ERROR);
}

}  // namespace
