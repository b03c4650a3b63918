/*
 * Counts are first taken and given back on one thread, where Wait(0) serves as a probe that never
 * blocks. Worker threads then block on an empty semaphore to test timeouts, later signals and
 * waits broken by a signal handler.
 */
#include "common/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/support/test_worker.h"

namespace {

using QvaTest::kSafetyMs;
using QvaTest::Worker;

TEST(SemaphoreTest, CountsAreTakenOneAtATime) {
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.Wait(0));
    semaphore.Wait();
    EXPECT_FALSE(semaphore.Wait(0));

    semaphore.Signal(0);
    // Signal(0) adds no count, so the semaphore is still empty.
    EXPECT_FALSE(semaphore.Wait(0));

    semaphore.Signal(3);
    semaphore.Signal();
    // 3 + 1 signalled counts let four waits through, and the fifth finds nothing.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(semaphore.Wait(0));
    }
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(SemaphoreTest, TimedWaitRunsOutOrTakesALaterSignal) {
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.Wait(20));

    std::atomic<bool> taken{false};
    Worker waiter([&] { taken = semaphore.Wait(kSafetyMs); });
    waiter.WaitUntilBlocked();
    semaphore.Signal();
    ASSERT_TRUE(waiter.WaitDone(kSafetyMs));
    EXPECT_TRUE(taken);
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(SemaphoreTest, InterruptedWaitsResume) {
    QvaTest::InterruptingSignal interrupting;
    // The untimed and the timed wait return differently, so both are wrapped to give a bool.
    const std::function<bool(Semaphore&)> waits[] = {
        [](Semaphore& s) {
            s.Wait();
            return true;
        },
        [](Semaphore& s) { return s.Wait(kSafetyMs); },
    };
    for (const auto& wait : waits) {
        Semaphore semaphore(0);
        std::atomic<bool> taken{false};
        Worker waiter([&] { taken = wait(semaphore); });
        QvaTest::InterruptingSignal::Interrupt(waiter);
        // The interrupted wait must still be waiting here, since no count has been given yet.
        EXPECT_FALSE(waiter.WaitDone(50));
        semaphore.Signal();
        ASSERT_TRUE(waiter.WaitDone(kSafetyMs));
        EXPECT_TRUE(taken);
        EXPECT_FALSE(semaphore.Wait(0));  // the waiter took the count
    }
}

}  // namespace
