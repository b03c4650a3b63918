/*
 * Decides every entry and exit from counters changed only under guard_, and lets threads that must
 * wait sleep on a semaphore after guard_ is released. Unlock() passes ownership straight to
 * waiting readers, but merely frees the lock for one writer, which then has to win it in its loop.
 * A semaphore keeps a count posted early, so a signal sent between leaving guard_ and sleeping is
 * not lost.
 */
#include "common/rwmutex.h"

#include "common/assert.h"
#include "common/thread.h"
#include "common/unix/wait_support.h"

namespace Common {

namespace {

std::int32_t CallerId() {
    const std::int32_t id = GetCurrentThreadId();
    QVA_ASSERT(id != 0 && id != RWMutex::FAKE_THREAD_ID);
    return id;
}

}  // namespace

RWMutex::~RWMutex() {
    QVA_ASSERT(OwningThread_ == 0 && RecursionCount_ == 0);
    QVA_ASSERT(ReadLockCount_ == 0 && WriteLockCount_ == 0);
}

QVA_CANCELLABLE_WAIT void RWMutex::LockForReading() {
    const std::int32_t self = CallerId();
    {
        Locker<Mutex> lock(guard_);
        if (OwningThread_ == 0) {
            RecursionCount_ = 1;
            OwningThread_ = FAKE_THREAD_ID;
            return;
        }
        // Readers share one id, so only their number is known; the writer's own read lock just
        // deepens its nesting.
        if (OwningThread_ == FAKE_THREAD_ID || OwningThread_ == self) {
            ++RecursionCount_;
            return;
        }
        ++ReadLockCount_;
    }
    // The writer that releases the lock counts this reader in before it
    // signals, so waking up means holding the lock.
    readerSemaphore_.Wait();
}

QVA_CANCELLABLE_WAIT void RWMutex::LockForWriting() {
    const std::int32_t self = CallerId();
    for (;;) {
        {
            Locker<Mutex> lock(guard_);
            if (OwningThread_ == 0) {
                RecursionCount_ = 1;
                OwningThread_ = self;
                return;
            }
            if (OwningThread_ == self) {
                ++RecursionCount_;
                return;
            }
            // Counted again on each round, because the Unlock() that woke this writer took it off
            // the count.
            ++WriteLockCount_;
        }
        // A woken writer competes again with newcomers.
        writerSemaphore_.Wait();
    }
}

void RWMutex::Unlock() {
    Locker<Mutex> lock(guard_);
    QVA_ASSERT(RecursionCount_ > 0);
    QVA_ASSERT(OwningThread_ == FAKE_THREAD_ID || OwningThread_ == GetCurrentThreadId());
    if (--RecursionCount_ > 0) {
        return;
    }
    if (ReadLockCount_ > 0) {
        const std::int64_t readers = ReadLockCount_;
        OwningThread_ = FAKE_THREAD_ID;
        // With three readers waiting, this becomes 3 and three counts are posted; the third of
        // their unlocks frees the lock. It is set before the signal because a woken reader returns
        // without touching the counters.
        RecursionCount_ = readers;
        ReadLockCount_ = 0;
        readerSemaphore_.Signal(static_cast<unsigned>(readers));
    } else if (WriteLockCount_ > 0) {
        // The owner must be 0 here, or the woken writer would find the lock taken and sleep again.
        OwningThread_ = 0;
        --WriteLockCount_;
        writerSemaphore_.Signal();
    } else {
        OwningThread_ = 0;
    }
}

}  // namespace Common
