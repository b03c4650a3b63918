/*
 * Tests that the mutex is recursive and that the scope guards pair their calls. Ownership is
 * probed from a second thread, because TryLock on the owning thread succeeds and would prove
 * nothing.
 */
#include "common/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Built before any code runs: usable from other globals' constructors.
constinit Mutex globalMutex;

// Whether another thread can take the mutex right now (released again if so).
bool TakenByAnotherThread(Mutex& mutex) {
    // The thread that took the lock also releases it, and join finishes before taken is read.
    bool taken = false;
    std::thread([&] {
        taken = mutex.TryLock();
        if (taken) {
            mutex.Unlock();
        }
    }).join();
    return taken;
}

void ExpectRecursiveLocking(Mutex& mutex) {
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(TakenByAnotherThread(mutex));
    // Two locks are held here, so this Unlock leaves one and only the next frees the mutex.
    mutex.Unlock();
    EXPECT_FALSE(TakenByAnotherThread(mutex));
    mutex.Unlock();
    EXPECT_TRUE(TakenByAnotherThread(mutex));
}

TEST(MutexTest, OwnerMayLockAgainAndMustUnlockAsOften) {
    Mutex local;
    ExpectRecursiveLocking(local);
    ExpectRecursiveLocking(globalMutex);
}

TEST(LockerTest, LockersHoldAndUnlockersReleaseForTheirScope) {
    Mutex mutex;
    {
        Common::Locker<Mutex> locker(mutex);
        EXPECT_FALSE(TakenByAnotherThread(mutex));
        {
            // Gives the lock up inside the outer locker's scope and takes it back at the end, so
            // the locker still has a lock to release.
            Common::Unlocker<Mutex> unlocker(&mutex);
            EXPECT_TRUE(TakenByAnotherThread(mutex));
        }
        EXPECT_FALSE(TakenByAnotherThread(mutex));
    }
    EXPECT_TRUE(TakenByAnotherThread(mutex));
    {
        Common::Locker<Mutex> locker(&mutex);
        EXPECT_FALSE(TakenByAnotherThread(mutex));
    }
    EXPECT_TRUE(TakenByAnotherThread(mutex));
}

// Code that locks only when it has a lock passes a pointer that may be null.
TEST(LockerTest, PointerFormsActOnlyWhenGivenALock) {
    struct CountingLock {
        int locks = 0;
        int unlocks = 0;
        void Lock() { ++locks; }
        void Unlock() { ++unlocks; }
    };
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "a lock" : "a null pointer");
        // Declared outside the guards so that the counts can be read after they end. With a lock
        // they run 1 lock, 1 unlock, 2 locks, 2 unlocks; with a null pointer they stay 0.
        CountingLock lock;
        CountingLock* const maybe = given ? &lock : nullptr;
        {
            Common::Locker<CountingLock> locker(maybe);
            EXPECT_EQ(lock.locks, given ? 1 : 0);
            {
                Common::Unlocker<CountingLock> unlocker(maybe);
                EXPECT_EQ(lock.unlocks, given ? 1 : 0);
            }
            EXPECT_EQ(lock.locks, given ? 2 : 0);
        }
        EXPECT_EQ(lock.unlocks, given ? 2 : 0);
    }
}

}  // namespace
