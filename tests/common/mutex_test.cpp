#include "common/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Built before any code runs: usable from other globals' constructors.
constinit Mutex globalMutex;

// Whether another thread can take the mutex right now (released again if so).
bool TakenByAnotherThread(Mutex& mutex) {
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

TEST(LockerTest, NullPointerLocksNothing) {
    Mutex* none = nullptr;
    Common::Locker<Mutex> locker(none);
    Common::Unlocker<Mutex> unlocker(none);
    SUCCEED();
}

}  // namespace
