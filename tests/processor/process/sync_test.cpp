/*
 * Checks which waiters an event or a semaphore lets through and what state it is left in. Waits of
 * zero milliseconds serve as probes that never block, though on an automatic event a successful
 * probe also uses up the set state. Tests with several waiters first make sure that each worker is
 * blocked, then act once and count the releases.
 */
#include "processor/process/event.h"
#include "processor/process/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "processor/gc/autoref.h"
#include "tests/support/test_worker.h"

namespace {

using Processor::AutoDelete;
using QvaTest::kSafetyMs;
using QvaTest::Worker;

TEST(ProcessorEventTest, WaitZeroAndSetFollowTheResetKind) {
    AutoDelete<Processor::Event> automatic(Processor::CreateEvent(false));
    EXPECT_FALSE(automatic->Wait(0));
    automatic->Set();
    automatic->Set();  // already set: still one pass
    EXPECT_TRUE(automatic->Wait(0));
    EXPECT_FALSE(automatic->Wait(0));
    EXPECT_FALSE(automatic->Wait(20));  // times out

    AutoDelete<Processor::Event> manual(Processor::CreateEvent(true));
    manual->Set();
    EXPECT_TRUE(manual->Wait(0));
    // The wait before this did not clear the event, so even an endless wait returns at once. If it
    // had cleared it, the test would hang here.
    EXPECT_TRUE(manual->Wait(Processor::Event::Infinite));
    manual->Pulse();  // set: only clears it
    EXPECT_FALSE(manual->Wait(0));
}

TEST(ProcessorEventTest, PulseReleasesEveryWaiterOfEitherKindAndLeavesTheEventNotSet) {
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "automatic reset");
        AutoDelete<Processor::Event> event(Processor::CreateEvent(manualReset));
        std::atomic<int> released{0};
        std::vector<std::unique_ptr<Worker>> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.push_back(std::make_unique<Worker>([&, i] {
                // The first waiter has no time limit and the others do, so one pulse must wake
                // both kinds of wait.
                if (event->Wait(i == 0 ? Processor::Event::Infinite : kSafetyMs))
                    ++released;
            }));
            // A pulse leaves nothing behind for late arrivals, so every worker has to be waiting
            // before it is sent.
            waiters.back()->WaitUntilBlocked();
        }
        event->Pulse();
        for (auto& waiter : waiters)
            EXPECT_TRUE(waiter->WaitDone(kSafetyMs));
        EXPECT_EQ(released, 3);
        EXPECT_FALSE(event->Wait(0));
    }
}

TEST(ProcessorEventTest, AutomaticSetReleasesOneWaiterAtATime) {
    AutoDelete<Processor::Event> event(Processor::CreateEvent(false));
    std::atomic<int> released{0};
    Worker first([&] { released += event->Wait(kSafetyMs) ? 1 : 0; });
    // Waiting here before the second worker is created fixes the order of the queue, on which the
    // checks after the first Set depend.
    first.WaitUntilBlocked();
    Worker second([&] { released += event->Wait(kSafetyMs) ? 1 : 0; });
    second.WaitUntilBlocked();

    event->Set();
    EXPECT_TRUE(first.WaitDone(kSafetyMs));  // the longest-waiting one
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(second.Done());
    event->Set();
    EXPECT_TRUE(second.WaitDone(kSafetyMs));
    EXPECT_EQ(released, 2);
    // Two sets released two waiters, so no pass may be left over.
    EXPECT_FALSE(event->Wait(0));
}

TEST(ProcessorSemaphoreTest, TryWaitTakesOnlyCountsThatAreThere) {
    Processor::AutoDelete<Processor::Semaphore> semaphore(Processor::CreateSemaphore(1));
    EXPECT_TRUE(semaphore->TryWait());
    EXPECT_FALSE(semaphore->TryWait());
    semaphore->Release();
    // Takes the one count that Release put back, so it returns without blocking; the last TryWait
    // shows that the count was used up.
    semaphore->Wait();
    EXPECT_FALSE(semaphore->TryWait());
}

}  // namespace
