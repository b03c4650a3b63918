// Times around and before 1970 that are not whole seconds, in both directions:
// the conversions alone, then set on items of the local tree (by their folder,
// STME, and on an open file, SFTM) and read back from their status.
#include "file/unix/posix_time.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "file/ioctl_requests.h"
#include "posix_tree_fixture.h"

namespace file_test {
namespace {

struct time_case {
    const char* what;
    file_time_t ms;
    long long seconds;  // what the kernel keeps: the second at or below
    long nanoseconds;
};

const time_case kTimes[] = {
    {.what = "1.5 s before 1970", .ms = -1500, .seconds = -2, .nanoseconds = 500000000},
    {.what = "1 ms before", .ms = -1, .seconds = -1, .nanoseconds = 999000000},
    {.what = "a whole second before", .ms = -1000, .seconds = -1, .nanoseconds = 0},
    {.what = "999 ms before", .ms = -999, .seconds = -1, .nanoseconds = 1000000},
    {.what = "1001 ms before", .ms = -1001, .seconds = -2, .nanoseconds = 999000000},
    {.what = "a day and 1 ms before", .ms = -86400001, .seconds = -86401, .nanoseconds = 999000000},
    {.what = "1 ms after", .ms = 1, .seconds = 0, .nanoseconds = 1000000},
    {.what = "1.5 s after", .ms = 1500, .seconds = 1, .nanoseconds = 500000000},
};

TEST(PosixTimeTest, ConversionsRoundDownInBothDirections) {
    for (const time_case& time : kTimes) {
        SCOPED_TRACE(time.what);
        const timespec spec = posix_time::ToTimespec(time.ms);
        EXPECT_EQ(spec.tv_sec, time.seconds);
        EXPECT_EQ(spec.tv_nsec, time.nanoseconds);
        const timeval value = posix_time::ToTimeval(time.ms);
        EXPECT_EQ(value.tv_sec, time.seconds);
        EXPECT_EQ(value.tv_usec, time.nanoseconds / 1000);
        EXPECT_EQ(posix_time::ToMilliseconds(spec), time.ms);
    }
    // Below the millisecond the kernel's time rounds down too.
    EXPECT_EQ(posix_time::ToMilliseconds({-2, 500999999}), -1500);
}

TEST_F(PosixTreeTest, TimesBefore1970AreSetAndReadToTheMillisecond) {
    std::unique_ptr<posix_file> open(dir_->OpenIO(u"file", false));
    ASSERT_NE(open, nullptr);
    for (const time_case& time : kTimes) {
        SCOPED_TRACE(time.what);
        set_time_ioctl by_folder;
        by_folder.name = u"link1";  // the link itself
        by_folder.modification_time = time.ms;
        by_folder.access_time = time.ms;
        dir_->IOCTL(by_folder);
        EXPECT_TRUE(dir_->Good()) << std::hex << dir_->GetError().Code();

        set_file_time_ioctl by_file;
        by_file.modification_time = time.ms;
        by_file.access_time = time.ms;
        open->IOCTL(by_file);
        EXPECT_TRUE(open->Good()) << std::hex << open->GetError().Code();

        for (const char* name : {"link1", "file"}) {
            SCOPED_TRACE(name);
            const struct stat status = tree_.LStat(name);
            EXPECT_EQ(status.st_mtim.tv_sec, time.seconds);
            EXPECT_EQ(status.st_mtim.tv_nsec, time.nanoseconds);
            EXPECT_EQ(status.st_atim.tv_nsec, time.nanoseconds);
            std::unique_ptr<i_dir::iterator> item(
                dir_->GetIterator(std::u16string(name, name + std::strlen(name)).c_str()));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->ModificationTime(), time.ms);
            EXPECT_EQ(item->AccessTime(), time.ms);
        }
    }
}

}  // namespace
}  // namespace file_test
