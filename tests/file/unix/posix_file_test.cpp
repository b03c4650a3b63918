// The local file: transfers, positioning, locks and the requests it answers.
#include "file/unix/posix_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/ioctl_requests.h"
#include "file/unix/os_files.h"
#include "temp_tree.h"

namespace {

using file_test::TempTree;

// The mode 0644 matters only when flags hold O_CREAT. A failed open is recorded as a test failure,
// but the posix_file is still built, on descriptor -1, and the calling test goes on with it.
std::unique_ptr<posix_file> OpenFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    return std::make_unique<posix_file>(fd);
}

TEST(PosixFileTest, ReadingToTheEnd) {
    TempTree tree;
    tree.WriteFile("ten", "0123456789");
    auto file = OpenFile(tree / "ten", O_RDONLY);
    char buffer[16];
    unsigned got = 0;
    file->Read(buffer, 16, got);
    EXPECT_EQ(got, 10u);
    file->Read(buffer, 16, got);  // at the end: 0 bytes, no error
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(file->Good());
    file->Read(buffer, 1);  // the exact read turns it into the end of data
    EXPECT_TRUE(file->Empty());
    EXPECT_EQ(file->GetError().Code(), FILE_EOF);

    EXPECT_EQ(file->SeekEnd(0), 10);
    EXPECT_EQ(file->Size(), 10);
    EXPECT_EQ(file->SeekRel(-4), 6);
    // A refused seek returns 0, which is also a valid position, so the error has to be looked at
    // to tell the two apart. The position stays at 6, as the SeekRel(0) below shows.
    EXPECT_EQ(file->Seek(-1), 0);
    EXPECT_EQ(file->GetError().Code(), FILE_SEEK_ERROR);
    EXPECT_EQ(file->SeekRel(0), 6);
}

TEST(PosixFileTest, ABadFileDoesNothingButSeek) {
    TempTree tree;
    tree.WriteFile("data", "abcdef");
    // Opening for writing only makes the read fail with EBADF while the descriptor itself stays
    // usable, so the write at the end can succeed once the error has been taken.
    auto file = OpenFile(tree / "data", O_WRONLY);
    char buffer[4];
    // The 99 cannot come from a read of 4 bytes, so a 0 afterwards proves that the failing read
    // sets its count.
    unsigned got = 99;
    file->Read(buffer, 4, got);  // write-only: the read fails
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(file->Bad());

    unsigned put = 99;
    file->Write("xy", 2, put);
    EXPECT_EQ(put, 0u);
    file->Flush();
    file->Truncate(1);
    file->LockExclusive(0, 1, false);
    file->Unlock(0, 1);
    unix_ioctl_request raw;
    // On a plain file this request fails and sets the result to -1, as
    // RawDeviceControlReportsInTheRecord shows. A result still at 0 therefore means that the
    // request was not issued at all.
    raw.request = TCGETS;
    file->IOCTL(raw);
    EXPECT_EQ(raw.result, 0);  // untouched
    EXPECT_EQ(file->Seek(3), 3);
    EXPECT_EQ(file->SeekRel(0), 3);  // the seeks still move

    // The first error is the one kept: the write, truncate and lock calls made since then have not
    // replaced it. Taking it also clears it, which the successful write below depends on.
    const file_error error = file->GetError();
    EXPECT_EQ(error.Code(), FILE_READ_ERROR);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(EBADF));
    EXPECT_EQ(tree.ReadFile("data"), "abcdef");

    // The seeks left the position at 3, so XY replaces bytes 3 and 4 and gives abcXYf; Truncate(5)
    // then drops the f.
    file->Write("XY", 2);  // re-armed
    file->Truncate(5);
    EXPECT_TRUE(file->Good());
    EXPECT_EQ(tree.ReadFile("data"), "abcXY");
}

TEST(PosixFileTest, FullDeviceIsDiskFull) {
    // Linux fails writes to /dev/full with ENOSPC, which tests the full-disk error without filling
    // a disk.
    std::unique_ptr<o_file> file(OSFiles()->OpenO(u"/dev/full", false));
    ASSERT_NE(file, nullptr);
    unsigned put = 99;
    file->Write("data", 4, put);
    EXPECT_EQ(put, 0u);
    const file_error error = file->GetError();
    EXPECT_EQ(error.Code(), FILE_DISK_FULL);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ENOSPC));
}

TEST(PosixFileTest, RawDeviceControlReportsInTheRecord) {
    TempTree tree;
    tree.WriteFile("plain", "x");
    auto file = OpenFile(tree / "plain", O_RDONLY);
    unix_ioctl_request raw;
    // A terminal request on a plain file fails with ENOTTY. For a raw request the failure belongs
    // to the record and leaves the file good, whereas the unknown request below puts an error on
    // the file itself.
    raw.request = TCGETS;
    termios terminal;
    raw.argument = reinterpret_cast<std::uint64_t>(&terminal);
    file->IOCTL(raw);
    EXPECT_EQ(raw.result, -1);
    EXPECT_EQ(raw.error, ENOTTY);
    EXPECT_TRUE(file->Good());

    get_unix_flags_ioctl unknown;
    file->IOCTL(unknown);
    EXPECT_EQ(file->GetError().Code(), FILE_UNSUPPORTED);
}

TEST(PosixFileTest, ReadAheadAsksOnlyWithinTheFileAndMovesNothing) {
    TempTree tree;
    const std::string bytes(10000, 'r');
    tree.WriteFile("volume", bytes);
    auto file = OpenFile(tree / "volume", O_RDONLY);
    // The expected asked value is the part of the range that lies inside the 10000 bytes: the
    // smaller of length and 10000 - start, or 0 when start is at or past the end. For start 8192
    // that is 10000 - 8192 = 1808.
    const struct {
        file_off_t start;
        file_off_t length;
        file_off_t asked;
    } cases[] = {
        {.start = 0, .length = 4096, .asked = 4096},
        {.start = 8192, .length = 1 << 20, .asked = 1808},  // clipped at the end
        {.start = 10000, .length = 4096, .asked = 0},       // at the end
        {.start = 20000, .length = 4096, .asked = 0},       // beyond it
        {.start = 100, .length = 0, .asked = 0},
    };
    // Starting at 3 instead of 0 exposes a request that moves the position or rewinds it: the read
    // after the loop must return exactly 10000 - 3 = 9997 bytes.
    file->Seek(3);
    for (const auto& one : cases) {
        read_ahead_ioctl range;
        range.start = one.start;
        range.length = one.length;
        file->IOCTL(range);
        EXPECT_TRUE(file->Good()) << one.start;
        EXPECT_EQ(range.asked, one.asked) << one.start;
    }
    // The reader's position and bytes are its own.
    std::string rest(bytes.size(), '\0');
    unsigned got = 0;
    file->Read(rest.data(), static_cast<unsigned>(rest.size()), got);
    EXPECT_EQ(got, bytes.size() - 3);

    // A negative start is an error, not a range to be clipped like those past the end.
    read_ahead_ioctl negative;
    negative.start = -1;
    negative.length = 10;
    file->IOCTL(negative);
    EXPECT_EQ(file->GetError().Code(), FILE_SEEK_ERROR);
    EXPECT_EQ(negative.asked, 0);
}

TEST(PosixFileTest, SetFileTimes) {
    TempTree tree;
    tree.WriteFile("timed", "x");
    auto file = OpenFile(tree / "timed", O_RDONLY);
    set_file_time_ioctl times;
    // The times are in milliseconds, so 1500 becomes 1 s and 500000000 ns, and 2250 becomes 2 s
    // and 250000000 ns. A file opened for reading only is enough to set them.
    times.modification_time = 1500;
    times.access_time = 2250;
    times.creation_time = 999999;  // not used
    file->IOCTL(times);
    EXPECT_TRUE(file->Good());
    const struct stat status = tree.LStat("timed");
    EXPECT_EQ(status.st_mtim.tv_sec, 1);
    EXPECT_EQ(status.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(status.st_atim.tv_sec, 2);
    EXPECT_EQ(status.st_atim.tv_nsec, 250000000);
}

TEST(PosixFileTest, LockHeldByAnotherProcess) {
    TempTree tree;
    tree.WriteFile("locked", "0123456789");
    // The child writes to ready once it has tried to take its lock, then blocks on release until
    // the parent has finished its checks. This keeps the lock in place for exactly as long as it
    // is needed.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The lock is held by a second process because classic fcntl record locks of one process do
    // not conflict with each other.
    const pid_t child = ::fork();
    if (child == 0) {
        auto holder = OpenFile(tree / "locked", O_RDWR);
        holder->LockExclusive(0, 4, true);
        char byte = holder->Good() ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Without this wait the parent could ask for its lock before the child holds one, and the
    // conflict would not occur.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto file = OpenFile(tree / "locked", O_RDWR);
    // Byte 2 lies inside the child's range 0 to 3. The false makes the request fail at once;
    // waiting here would hang, since the child lets go only after the write to release below.
    file->LockShared(2, 1, false);
    const file_error error = file->GetError();
    EXPECT_EQ(error.Code(), FILE_LOCK_ERROR);
    // POSIX allows a conflicting lock to fail with either EACCES or EAGAIN, so the test asks only
    // for some system error.
    EXPECT_NE(error.Suberror().Code(), 0u);
    file->LockExclusive(4, 0, false);  // from 4 to the end: free
    EXPECT_TRUE(file->Good());
    file->Unlock(4, 0);
    EXPECT_TRUE(file->Good());

    (void)!::write(release[1], "x", 1);
    // The child's lock goes away when it exits, so its end is awaited before the same range is
    // asked for again; asking straight after the write would be a race.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    file->LockShared(0, 4, false);  // released with the other process
    EXPECT_TRUE(file->Good());
}

// Bytes that the process has read through read calls so far.
long long BytesRead() {
    // The kernel lists one "key: value" pair per line here. The rchar figure includes bytes served
    // from the page cache, so cached data cannot hide a read call. The result is -1 when the file
    // or the key is absent.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

TEST(PosixFileTest, HolesOfASparseFileReadAsZerosWithoutAReadCall) {
    TempTree tree;
    constexpr off_t kSize = 16 << 20;
    constexpr off_t kMiddle = 8 << 20;
    const std::string head = "data at the start";
    const std::string middle = "data in the middle";
    {
        auto file = OpenFile(tree / "sparse", O_RDWR | O_CREAT);
        // Growing the file this way sets its length without writing data, so on a file system with
        // sparse files everything outside the two short writes below is a hole.
        ASSERT_EQ(::ftruncate(file->Descriptor(), kSize), 0);
        ASSERT_EQ(::pwrite(file->Descriptor(), head.data(), head.size(), 0),
                  static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(file->Descriptor(), middle.data(), middle.size(), kMiddle),
                  static_cast<ssize_t>(middle.size()));
    }
    const struct stat status = tree.LStat("sparse");
    // st_blocks counts units of 512 bytes. When the allocated space reaches the length there are
    // no holes to test, and without the counter there is nothing to measure.
    if (status.st_blocks * 512 >= status.st_size || BytesRead() < 0) {
        GTEST_SKIP() << "the file system keeps no holes here";
    }

    // Read in blocks of an odd size so that reads straddle every boundary;
    // a seek in the middle forgets what was known about the extents.
    auto file = OpenFile(tree / "sparse", O_RDONLY);
    std::string expected(kSize, '\0');
    expected.replace(0, head.size(), head);
    expected.replace(kMiddle, middle.size(), middle);
    std::string read;
    read.reserve(kSize);
    std::vector<char> buffer(0x4000 + 7);
    const long long before = BytesRead();
    bool sought = false;
    for (unsigned got = 0;;) {
        file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        ASSERT_TRUE(file->Good());
        if (got == 0) {
            break;
        }
        read.append(buffer.data(), got);
        // This goes back 1000 bytes once, near the middle data. The text collected so far is cut
        // to the same position, so the bytes read a second time replace the first copy and the
        // final comparison still holds.
        if (!sought && read.size() > static_cast<std::size_t>(kMiddle) - 100) {
            sought = true;
            const off_t back = static_cast<off_t>(read.size()) - 1000;
            EXPECT_EQ(file->Seek(back), back);
            read.resize(static_cast<std::size_t>(back));
        }
    }
    const long long read_calls_bytes = BytesRead() - before;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 16 MiB.
    EXPECT_TRUE(read == expected);
    // The data extents (a few blocks each) were read; the 16 MiB of holes not.
    EXPECT_LT(read_calls_bytes, 1 << 20);
}

}  // namespace
