/*
 * Memory and processor figures are checked for plausibility, deadlines against the wall clock, and
 * an interrupted sleep for its full length. The power tests run first against the default hook,
 * whose refusal is read from stderr, and then against RecordPowerCall, which stores its arguments
 * in powerCalls. The hook outlasts a test, so the last test puts the previous one back.
 */
#include "common/system.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_worker.h"

namespace {

TEST(SystemTest, MachineFactsAreSane) {
    Common::MemoryInfo info{};
    Common::GetMemoryInfo(info);
    EXPECT_GT(info.TotalPhysical, 0U);
    EXPECT_LE(info.AvailablePhysical, info.TotalPhysical);
    EXPECT_GE(Common::GetNumberOfProcessors(), 1U);
}

TEST(SystemTest, InitTimespecIsAWallClockDeadline) {
    // The values lie on both sides of a full second, so the carry into tv_sec is covered: 1500 ms
    // must add one second and 500 ms.
    for (const unsigned ms : {0U, 1U, 999U, 1000U, 1500U, 123456U}) {
        SCOPED_TRACE(ms);
        timeval before{};
        timeval after{};
        timespec deadline{};
        // The clock is read before and after the call, so the deadline must lie between the two
        // readings, each moved on by ms.
        gettimeofday(&before, nullptr);
        Common::InitTimespec(ms, deadline);
        gettimeofday(&after, nullptr);

        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
        EXPECT_EQ(deadline.tv_nsec % 1000, 0);  // built from microseconds
        const auto toMicros = [](long long seconds, long long micros) {
            return seconds * 1000000LL + micros;
        };
        const long long at = toMicros(deadline.tv_sec, deadline.tv_nsec / 1000);
        EXPECT_GE(at, toMicros(before.tv_sec, before.tv_usec) + ms * 1000LL);
        EXPECT_LE(at, toMicros(after.tv_sec, after.tv_usec) + ms * 1000LL);
    }
}

TEST(SystemTest, InterruptedSleepContinuesForTheRemainingTime) {
    QvaTest::InterruptingSignal interrupting;
    std::chrono::steady_clock::duration slept{};
    QvaTest::Worker sleeper([&] {
        const auto start = std::chrono::steady_clock::now();
        Common::Sleep(300);
        // Written on the worker thread and read only after WaitDone has succeeded.
        slept = std::chrono::steady_clock::now() - start;
    });
    QvaTest::InterruptingSignal::Interrupt(sleeper);
    ASSERT_TRUE(sleeper.WaitDone(QvaTest::kSafetyMs));
    EXPECT_GE(slept, std::chrono::milliseconds(300));
}

struct PowerCall {
    Common::PowerAction action;
    bool flag;
};
// The hook receives just the action and the flag, so its recorder has to keep the calls outside
// the test.
std::vector<PowerCall> powerCalls;

void RecordPowerCall(Common::PowerAction action, bool flag) {
    powerCalls.push_back({action, flag});
}

TEST(SystemTest, TheDefaultPowerHookRefusesAndSaysSo) {
    // Should the default ever run a command again, it finds none.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The old PATH was copied into a string first, because setenv may invalidate the pointer that
    // getenv returned.
    ASSERT_EQ(setenv("PATH", "/nonexistent", 1), 0);
    // Null selects the default hook, so the following test still gets a hook that isn't null as
    // the previous one.
    Common::SetPowerHook(nullptr);
    testing::internal::CaptureStderr();
    Common::Reboot(true);
    Common::Shutdown(true);
    const std::string printed = testing::internal::GetCapturedStderr();
    setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(printed,
              "E00000000:A restart of the machine was requested and refused: no power hook is "
              "installed\n"
              "E00000000:A power-off of the machine was requested and refused: no power hook is "
              "installed\n");
}

TEST(SystemTest, RebootAndShutdownGoThroughTheInstalledHook) {
    powerCalls.clear();
    const Common::PowerHook previous = Common::SetPowerHook(RecordPowerCall);
    ASSERT_NE(previous, nullptr);
    Common::Reboot(true);
    Common::Shutdown(false);
    // Putting the old hook back returns the one it replaces, which shows that the recorder was
    // installed.
    EXPECT_EQ(Common::SetPowerHook(previous), &RecordPowerCall);

    // Fatal on failure, because the lines below index both entries.
    ASSERT_EQ(powerCalls.size(), 2U);
    EXPECT_EQ(powerCalls[0].action, Common::PowerAction::Reboot);
    EXPECT_TRUE(powerCalls[0].flag);
    EXPECT_EQ(powerCalls[1].action, Common::PowerAction::Shutdown);
    EXPECT_FALSE(powerCalls[1].flag);
}

}  // namespace
