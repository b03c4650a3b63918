// Contention tests: a lost wake-up shows as a wait that runs into the safety
// limit, a reader/writer overlap as a broken invariant.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/event.h"
#include "common/rwmutex.h"
#include "common/semaphore.h"
#include "common/thread.h"

namespace {

// Reached only when a wake-up goes missing; a passing run doesn't wait this long.
constexpr unsigned kStressSafetyMs = 60000;
constexpr int kRounds = 20000;

// Give and Take have the same form here and in SemaphoreChannel, so PingPong can run over either.
// The event starts unset and resets itself when a wait succeeds. Two Sets in a row would count as
// one, which can't happen in PingPong because the sides strictly take turns.
struct EventChannel {
    Event event{false, false};
    void Give() { event.Set(); }
    bool Take() { return event.Wait(kStressSafetyMs); }
};

// Starts at zero, so the first Take has to wait for a Give.
struct SemaphoreChannel {
    Semaphore semaphore{0};
    void Give() { semaphore.Signal(); }
    bool Take() { return semaphore.Wait(kStressSafetyMs); }
};

// Two threads hand a turn back and forth, each waiting for the other.
template <class Channel>
struct PingPong {
    // ping passes the turn from Play to Partner, and pong passes it back.
    Channel ping;
    Channel pong;
    std::atomic<int> partnerRounds{0};

    // Runs on the second thread with the PingPong itself as its argument. It stops after kRounds
    // turns or at the first Take that times out.
    static unsigned Partner(void* raw) {
        auto& game = *static_cast<PingPong*>(raw);
        for (int i = 0; i < kRounds && game.ping.Take(); ++i) {
            // Counted before pong is given, so once Play has taken its last turn it sees the full
            // count, even with relaxed order.
            game.partnerRounds.fetch_add(1, std::memory_order_relaxed);
            game.pong.Give();
        }
        return 0;
    }

    // The rounds this side completed.
    int Play() {
        Common::Thread partner(Partner, this);
        int rounds = 0;
        while (rounds < kRounds) {
            ping.Give();
            // A timeout ends the game early, and the caller sees it as a round count below
            // kRounds.
            if (!pong.Take()) {
                break;
            }
            ++rounds;
        }
        partner.Terminate();  // ends a partner left waiting after a failure
        return rounds;
    }
};

TEST(SyncStressTest, PingPongLosesNoWakeUp) {
    auto events = std::make_unique<PingPong<EventChannel>>();
    EXPECT_EQ(events->Play(), kRounds);
    EXPECT_EQ(events->partnerRounds, kRounds);

    auto semaphores = std::make_unique<PingPong<SemaphoreChannel>>();
    EXPECT_EQ(semaphores->Play(), kRounds);
    EXPECT_EQ(semaphores->partnerRounds, kRounds);
}

// Several threads wait on one automatic-reset event; every Set must let
// exactly one of them through.
TEST(SyncStressTest, AutoResetEventReleasesOneWaiterPerSet) {
    constexpr int kWaiters = 4;
    // Declared before the vector of threads, so it is destroyed after them and outlives their use
    // of it.
    struct Shared {
        Event event{false, false};
        Semaphore passed{0};
        std::atomic<int> passes{0};
    } shared;
    std::vector<std::unique_ptr<Common::Thread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<Common::Thread>(
            [](void* raw) -> unsigned {
                auto& shared = *static_cast<Shared*>(raw);
                // The loop has no exit of its own; the waiters run until the test terminates them.
                for (;;) {
                    shared.event.Wait();
                    // The pass is counted before it is signalled, so the main thread finds it
                    // counted once passed.Wait returns.
                    shared.passes.fetch_add(1);
                    shared.passed.Signal();
                }
            },
            &shared));
    }
    int acknowledged = 0;
    for (int i = 0; i < kRounds / 4; ++i) {
        shared.event.Set();
        // The next Set waits for this acknowledgement. Without it two Sets could merge into one
        // before a waiter woke, and 5000 Sets would give fewer than 5000 passes.
        if (!shared.passed.Wait(kStressSafetyMs)) {
            break;
        }
        ++acknowledged;
    }
    for (auto& waiter : waiters) {
        waiter->Terminate();  // cancelled inside Event::Wait
    }
    EXPECT_EQ(acknowledged, kRounds / 4);
    EXPECT_EQ(shared.passes, kRounds / 4);
    // A Set that let two waiters through would leave a spare count here.
    EXPECT_FALSE(shared.passed.Wait(0));
    EXPECT_FALSE(shared.event.Wait(0));
}

TEST(SyncStressTest, SemaphoreKeepsEveryCountUnderContention) {
    constexpr int kPairs = 4;
    struct Shared {
        Semaphore semaphore{0};
        std::atomic<int> taken{0};
        std::atomic<int> timeouts{0};
    } shared;
    std::vector<std::unique_ptr<Common::Thread>> threads;
    // Each pair is one signaller and one taker. The signaller gives 10000 times 2 counts and the
    // taker waits 20000 times, so four pairs move 80000 counts and end at zero.
    for (int i = 0; i < kPairs; ++i) {
        threads.push_back(std::make_unique<Common::Thread>(
            [](void* raw) -> unsigned {
                auto& shared = *static_cast<Shared*>(raw);
                for (int round = 0; round < kRounds; round += 2) {
                    shared.semaphore.Signal(2);
                }
                return 0;
            },
            &shared));
        threads.push_back(std::make_unique<Common::Thread>(
            [](void* raw) -> unsigned {
                auto& shared = *static_cast<Shared*>(raw);
                for (int round = 0; round < kRounds; ++round) {
                    // Untimed and timed waits alternate, so both kinds compete for the same
                    // counts.
                    if (round % 2 == 0) {
                        shared.semaphore.Wait();
                    } else if (!shared.semaphore.Wait(kStressSafetyMs)) {
                        shared.timeouts.fetch_add(1);
                        // A round that timed out took nothing and must not reach the taken
                        // counter.
                        continue;
                    }
                    shared.taken.fetch_add(1);
                }
                return 0;
            },
            &shared));
    }
    for (auto& thread : threads) {
        thread->Wait();
    }
    EXPECT_EQ(shared.timeouts, 0);
    EXPECT_EQ(shared.taken, kPairs * kRounds);
    EXPECT_FALSE(shared.semaphore.Wait(0));
}

TEST(SyncStressTest, ReadersAndWritersNeverOverlap) {
    constexpr int kReaders = 4;
    constexpr int kWriters = 3;
    constexpr int kLocks = kRounds / 2;
    struct Shared {
        Common::RWMutex mutex;
        std::atomic<int> readersInside{0};
        std::atomic<int> writersInside{0};
        std::atomic<int> violations{0};
        // It is a plain integer, so nothing but the lock orders the accesses to it.
        std::int64_t value = 0;  // changed only under the write lock
    } shared;

    const auto reader = [](void* raw) -> unsigned {
        auto& shared = *static_cast<Shared*>(raw);
        for (int i = 0; i < kLocks; ++i) {
            Common::MutexReadLock lock(shared.mutex);
            shared.readersInside.fetch_add(1);
            const std::int64_t seen = shared.value;
            // Every eighth round locks again while already reading, possibly with a writer
            // waiting.
            if (i % 8 == 0) {
                Common::MutexReadLock again(shared.mutex);
            }
            // The value is read a second time after the nested lock has come and gone. A change
            // since the first read means that a writer got in meanwhile.
            if (shared.writersInside != 0 || shared.value != seen) {
                shared.violations.fetch_add(1);
            }
            // The count goes down while the lock is still held. If it went down after the unlock,
            // a writer that entered at once could still see this reader and report a false
            // overlap.
            shared.readersInside.fetch_sub(1);
        }
        return 0;
    };
    const auto writer = [](void* raw) -> unsigned {
        auto& shared = *static_cast<Shared*>(raw);
        for (int i = 0; i < kLocks; ++i) {
            Common::MutexWriteLock lock(shared.mutex);
            // fetch_add returns the count before the increment, so anything but 0 means that
            // another writer was already inside.
            if (shared.writersInside.fetch_add(1) != 0 || shared.readersInside != 0) {
                shared.violations.fetch_add(1);
            }
            // Every eighth round takes a nested write lock and a read lock on top. The value rises
            // by one on both branches, so the total doesn't depend on which was taken: 3 writers
            // times 10000 locks give 30000.
            if (i % 8 == 0) {
                Common::MutexWriteLock nested(shared.mutex);
                Common::MutexReadLock read(shared.mutex);
                ++shared.value;
            } else {
                ++shared.value;
            }
            shared.writersInside.fetch_sub(1);
        }
        return 0;
    };

    std::vector<std::unique_ptr<Common::Thread>> threads;
    for (int i = 0; i < kReaders + kWriters; ++i) {
        // The unary plus turns the two lambdas into plain function pointers, which gives both
        // branches of the conditional the same type. The first four threads read and the other
        // three write.
        threads.push_back(
            std::make_unique<Common::Thread>(i < kReaders ? +reader : +writer, &shared));
    }
    for (auto& thread : threads) {
        EXPECT_TRUE(thread->Wait(kStressSafetyMs * 5));
    }
    EXPECT_EQ(shared.violations, 0);
    EXPECT_EQ(shared.value, std::int64_t{kWriters} * kLocks);
}

}  // namespace
