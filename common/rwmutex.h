// A reader-writer lock that prefers readers.
#pragma once

#include <cstdint>

#include "common/mutex.h"
#include "common/semaphore.h"

namespace Common {

// Many readers or one writer. Readers go first: a read-held lock takes new
// readers even while writers wait, and a writer that releases the lock hands
// it to all waiting readers at once before any waiting writer. The writer may
// lock again (for writing or reading); every lock needs its own Unlock(). A
// thread that holds only a read lock must not ask for the write lock: there is
// no upgrade, it would wait for itself.
//
// Misuse (an unbalanced unlock, an unlock by a thread that is not the writer
// while a writer holds the lock, destroying the lock while it is held or
// waited for) stops the process with an assertion.
class RWMutex {
  public:
    // The owner recorded while readers hold the lock.
    static constexpr std::int32_t FAKE_THREAD_ID = -1;

    RWMutex() = default;
    ~RWMutex();

    RWMutex(const RWMutex&) = delete;
    RWMutex& operator=(const RWMutex&) = delete;

    void LockForReading();
    void LockForWriting();
    void Unlock();
    void UnlockAfterReading() { Unlock(); }
    void UnlockAfterWriting() { Unlock(); }

  private:
    std::int64_t ReadLockCount_ = 0;   // readers waiting for the lock
    std::int64_t WriteLockCount_ = 0;  // writers waiting for the lock
    // Holds in force: the number of readers, or the writer's nesting depth
    // (plus the read locks the writer took).
    std::int64_t RecursionCount_ = 0;
    // 0 free, FAKE_THREAD_ID held by readers, otherwise the writer's id.
    std::int32_t OwningThread_ = 0;
    Semaphore writerSemaphore_{0};  // waiting writers sleep here
    Semaphore readerSemaphore_{0};  // waiting readers sleep here
    Mutex guard_;                   // protects the four counters
};

// Holds a read lock for its scope.
class MutexReadLock {
  public:
    explicit MutexReadLock(RWMutex& mutex) : mutex_(mutex) { mutex_.LockForReading(); }
    ~MutexReadLock() { mutex_.UnlockAfterReading(); }

    MutexReadLock(const MutexReadLock&) = delete;
    MutexReadLock& operator=(const MutexReadLock&) = delete;

  private:
    RWMutex& mutex_;
};

// Holds the write lock for its scope.
class MutexWriteLock {
  public:
    explicit MutexWriteLock(RWMutex& mutex) : mutex_(mutex) { mutex_.LockForWriting(); }
    ~MutexWriteLock() { mutex_.UnlockAfterWriting(); }

    MutexWriteLock(const MutexWriteLock&) = delete;
    MutexWriteLock& operator=(const MutexWriteLock&) = delete;

  private:
    RWMutex& mutex_;
};

}  // namespace Common
