/*
 * Tests the event object in both modes: an automatic-reset event lets one waiter through and
 * clears itself, a manual-reset event stays set until Reset or Pulse. Zero-length waits read the
 * state, and on an automatic event a successful one also consumes it. Where threads take part, a
 * test lets the worker block before it signals, because a pulse is not kept for late waiters.
 */
#include "common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/support/test_worker.h"

namespace {

using QvaTest::kSafetyMs;
using QvaTest::Worker;

TEST(EventTest, WaitZeroReportsTheStateAtOnce) {
    struct Case {
        bool manualReset;
        bool initiallySet;
        bool firstWait;
        bool secondWait;  // an automatic-reset event was reset by the first
    };
    for (const Case& c : {Case{false, false, false, false}, Case{true, false, false, false},
                          Case{false, true, true, false}, Case{true, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " set " << c.initiallySet);
        Event event(c.manualReset, c.initiallySet);
        EXPECT_EQ(event.Wait(0), c.firstWait);
        EXPECT_EQ(event.Wait(0), c.secondWait);
    }
}

TEST(EventTest, AutoResetSetWithoutWaiterLetsExactlyOneWaitThrough) {
    Event event(false, false);
    event.Set();
    event.Set();   // already set: no second pass
    event.Wait();  // returns at once
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
    Event event(true, false);
    event.Set();
    event.Wait();
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, PulseWithoutWaitersOnlyClearsTheEvent) {
    // Both modes behave alike here: a pulse leaves nothing behind that a later wait could use.
    for (const bool manualReset : {false, true}) {
        Event event(manualReset, true);
        event.Pulse();  // set: marked not set
        EXPECT_FALSE(event.Wait(0));
        event.Pulse();  // not set and nobody waits: nothing happens
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(EventTest, ManualPulseWakesEveryWaiterWithoutSettingTheEvent) {
    Event event(true, false);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<Worker>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<Worker>([&] {
            if (event.Wait(kSafetyMs)) {
                ++woken;
            }
        }));
        // The pulse reaches only threads already waiting, so a worker that came late would run
        // into its time limit and leave woken below 3.
        waiters.back()->WaitUntilBlocked();
    }
    event.Pulse();
    for (auto& waiter : waiters) {
        EXPECT_TRUE(waiter->WaitDone(kSafetyMs));
    }
    EXPECT_EQ(woken, 3);
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetPulseAndSetLetOneWaiterThroughEachInArrivalOrder) {
    Event event(false, false);
    Worker first([&] { EXPECT_TRUE(event.Wait(kSafetyMs)); });
    // Blocking the first worker before the second starts fixes the arrival order that the checks
    // depend on.
    first.WaitUntilBlocked();
    Worker second([&] { event.Wait(); });
    second.WaitUntilBlocked();

    event.Pulse();
    EXPECT_TRUE(first.WaitDone(kSafetyMs));
    // The second worker is still waiting after 50 ms, so the pulse let only the first through.
    EXPECT_FALSE(second.WaitDone(50));
    EXPECT_FALSE(event.Wait(0));

    event.Set();  // consumed by the waiter: the event is not left set
    EXPECT_TRUE(second.WaitDone(kSafetyMs));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualWaiterWokenBySetReturnsEvenWhenResetAtOnce) {
    Event event(true, false);
    std::atomic<bool> result{false};
    Worker waiter([&] { result = event.Wait(kSafetyMs); });
    waiter.WaitUntilBlocked();
    // Reset may come before the waiter has run again, so the wake-up must count for it even if the
    // event is already clear when it resumes.
    event.Set();
    event.Reset();
    ASSERT_TRUE(waiter.WaitDone(kSafetyMs));
    EXPECT_TRUE(result);
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, TimedWaitRunsOutWhenNothingHappens) {
    for (const bool manualReset : {false, true}) {
        Event event(manualReset, false);
        EXPECT_FALSE(event.Wait(20));
        event.Set();
        EXPECT_TRUE(event.Wait(20));
    }
}

}  // namespace
