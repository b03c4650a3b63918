// What a Common::Thread object shares with the thread it started. Internal to
// the thread implementation.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/unix/wait_support.h"

namespace Common::Detail {

// Kept alive by both the object and the running thread, so that either may go
// first: a thread may destroy its own Thread object and run on.
struct ThreadState {
    ThreadState(unsigned (*startFunction)(void*), void* startArgument) noexcept
        : start(startFunction), argument(startArgument) {
        InitMonotonicCondition(condition);
    }
    ~ThreadState() {
        pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
    }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    void PublishId(std::int32_t threadId) noexcept {
        PosixMutexGuard guard(mutex);
        id = threadId;
        pthread_cond_broadcast(&condition);
    }
    void MarkFinished() noexcept {
        PosixMutexGuard guard(mutex);
        finished = true;
        pthread_cond_broadcast(&condition);
    }

    unsigned (*const start)(void*);
    void* const argument;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition;  // signalled when id or finished change
    std::int32_t id = 0;       // recorded by the thread as it begins
    bool finished = false;
};

}  // namespace Common::Detail
