// Building blocks shared by the engine's waiting objects (Event, Semaphore,
// Thread, the listeners, the change-notification thread of the local tree).
//
// Every timed wait here measures against CLOCK_MONOTONIC, so setting the wall
// clock neither stalls nor hurries a wait that is in progress.
#pragma once

#include <pthread.h>
#include <time.h>

// Marks the functions that block at a cancellation point (and their helpers
// whose frames are on the stack while they block). A thread cancelled there is
// unwound by the C library without AddressSanitizer's knowledge, which leaves
// the poisoned redzones of those frames behind and makes the clean-up code
// that runs above them look faulty. These functions are therefore built
// without stack instrumentation; nothing changes in other builds.
#define QVA_CANCELLABLE_WAIT __attribute__((no_sanitize("address")))

// ThreadSanitizer, as GCC 12 ships it, loses track of a thread that is
// cancelled inside a blocking call it intercepts (sem_wait, nanosleep,
// pthread_join): it stops seeing that thread's locks and then reports races
// that are not there. Under it the waits below block only in calls it does not
// intercept, or with cancellation held off, and tell it what they synchronise
// with. Other builds are not affected.
#if defined(__SANITIZE_THREAD__)
#define QVA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVA_UNDER_TSAN 1
#endif
#endif

#if defined(QVA_UNDER_TSAN)
extern "C" void __tsan_acquire(void* address);
#endif

namespace Common::Detail {

// Tells ThreadSanitizer that the caller has synchronised with every release
// on address (a sem_post on a semaphore it did not see being waited for).
inline void TsanAcquire([[maybe_unused]] void* address) noexcept {
#if defined(QVA_UNDER_TSAN)
    __tsan_acquire(address);
#endif
}

// Holds off cancellation of the calling thread for its scope.
class CancellationHeld {
  public:
    CancellationHeld() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationHeld() { pthread_setcancelstate(previous_, nullptr); }
    CancellationHeld(const CancellationHeld&) = delete;
    CancellationHeld& operator=(const CancellationHeld&) = delete;

  private:
    int previous_ = 0;
};

// The monotonic time ms milliseconds from now, as an absolute deadline.
timespec MonotonicDeadline(unsigned ms) noexcept;

// Initialises a condition variable whose timed waits use CLOCK_MONOTONIC.
void InitMonotonicCondition(pthread_cond_t& condition) noexcept;

// Holds a POSIX mutex for its scope. The destructor also runs when a thread is
// cancelled inside a wait (cancellation unwinds the stack and the condition
// wait takes the mutex again first), so a cancelled waiter never leaves the
// mutex locked.
class PosixMutexGuard {
  public:
    explicit PosixMutexGuard(pthread_mutex_t& mutex) noexcept : mutex_(mutex) {
        pthread_mutex_lock(&mutex_);
    }
    ~PosixMutexGuard() { pthread_mutex_unlock(&mutex_); }

    PosixMutexGuard(const PosixMutexGuard&) = delete;
    PosixMutexGuard& operator=(const PosixMutexGuard&) = delete;

  private:
    pthread_mutex_t& mutex_;
};

}  // namespace Common::Detail
