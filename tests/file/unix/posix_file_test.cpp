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
#include <memory>
#include <string>

#include "file/ioctl_requests.h"
#include "file/unix/os_files.h"
#include "temp_tree.h"

namespace {

using file_test::TempTree;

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
    EXPECT_EQ(file->Seek(-1), 0);
    EXPECT_EQ(file->GetError().Code(), FILE_SEEK_ERROR);
    EXPECT_EQ(file->SeekRel(0), 6);
}

TEST(PosixFileTest, ABadFileDoesNothingButSeek) {
    TempTree tree;
    tree.WriteFile("data", "abcdef");
    auto file = OpenFile(tree / "data", O_WRONLY);
    char buffer[4];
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
    raw.request = TCGETS;
    file->IOCTL(raw);
    EXPECT_EQ(raw.result, 0);  // untouched
    EXPECT_EQ(file->Seek(3), 3);
    EXPECT_EQ(file->SeekRel(0), 3);  // the seeks still move

    const file_error error = file->GetError();
    EXPECT_EQ(error.Code(), FILE_READ_ERROR);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(EBADF));
    EXPECT_EQ(tree.ReadFile("data"), "abcdef");

    file->Write("XY", 2);  // re-armed
    file->Truncate(5);
    EXPECT_TRUE(file->Good());
    EXPECT_EQ(tree.ReadFile("data"), "abcXY");
}

TEST(PosixFileTest, FullDeviceIsDiskFull) {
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

TEST(PosixFileTest, SetFileTimes) {
    TempTree tree;
    tree.WriteFile("timed", "x");
    auto file = OpenFile(tree / "timed", O_RDONLY);
    set_file_time_ioctl times;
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
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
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
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto file = OpenFile(tree / "locked", O_RDWR);
    file->LockShared(2, 1, false);
    const file_error error = file->GetError();
    EXPECT_EQ(error.Code(), FILE_LOCK_ERROR);
    EXPECT_NE(error.Suberror().Code(), 0u);
    file->LockExclusive(4, 0, false);  // from 4 to the end: free
    EXPECT_TRUE(file->Good());
    file->Unlock(4, 0);
    EXPECT_TRUE(file->Good());

    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    file->LockShared(0, 4, false);  // released with the other process
    EXPECT_TRUE(file->Good());
}

}  // namespace
