/*
 * Checks the clock, the time zone bias and the executable's path against values obtained
 * independently: time(), zones put into TZ, and the known name of the test program.
 */
#include "file/unix/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "file/unix/exe_path.h"

namespace {

TEST(LocalTimeTest, CurrentTimeIsMillisecondsSince1970) {
    const auto before = static_cast<file_time_t>(std::time(nullptr)) * 1000;
    const file_time_t now = CurrentTime();
    // time() drops up to 999 ms, hence the extra second: a clock at 5900 ms lies between 5000 and
    // 6000.
    const auto after = static_cast<file_time_t>(std::time(nullptr)) * 1000 + 1000;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(LocalTimeTest, BiasIsMinusTheOffsetFromUtc) {
    const char* saved = std::getenv("TZ");
    // Copied, because setenv may overwrite the string that getenv points to.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TZ", "ZZZ-3", 1);  // three hours east of UTC, no daylight saving
    ::tzset();
    EXPECT_EQ(TimeZoneBias(), -3 * 3600 * 1000);
    ::setenv("TZ", "ZZZ5", 1);
    ::tzset();
    EXPECT_EQ(TimeZoneBias(), 5 * 3600 * 1000);
    if (saved != nullptr) {
        ::setenv("TZ", restore.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ExePathTest, RunningExecutable) {
    const std::string native = DoGetExeFullPath();
    EXPECT_EQ(native.rfind("/file_tests"), native.size() - 11);
    const std::u16string wide = GetExeFullPath();
    EXPECT_EQ(wide.size(), native.size());
    EXPECT_EQ(GetExeFullPath(), GetExeFullPath());
}

}  // namespace
