#include "common/semaphore.h"

#include <cerrno>

#include "common/assert.h"
#include "common/unix/wait_support.h"

Semaphore::Semaphore(unsigned initialCount) {
    // Fails only for a count above SEM_VALUE_MAX, which no caller may ask for.
    const int result = sem_init(&semaphore_, 0, initialCount);
    QVA_ASSERT(result == 0);
}

Semaphore::~Semaphore() {
    sem_destroy(&semaphore_);
}

QVA_CANCELLABLE_WAIT void Semaphore::Wait() {
#if defined(QVA_UNDER_TSAN)
    // sem_clockwait is not intercepted, so a cancellation inside it leaves
    // the sanitizer consistent (wait_support.h).
    while (!Wait(24 * 60 * 60 * 1000)) {
    }
#else
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
#endif
}

QVA_CANCELLABLE_WAIT bool Semaphore::Wait(unsigned ms) {
    const timespec deadline = Common::Detail::MonotonicDeadline(ms);
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    Common::Detail::TsanAcquire(&semaphore_);
    return true;
}

void Semaphore::Signal() {
    sem_post(&semaphore_);
}

void Semaphore::Signal(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        sem_post(&semaphore_);
    }
}
