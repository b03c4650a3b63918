#include "common/thread_exception.h"

#include <pthread.h>

#include <cstdio>

#include "common/thread.h"

namespace Common {

void ReportThreadException(const char* what) noexcept {
    // Writing is a cancellation point; a cancellation must not begin inside this
    // noexcept function.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    std::fprintf(stderr, "Thread %d ended by an uncaught exception: %s\n",
                 static_cast<int>(GetCurrentThreadId()),
                 what != nullptr ? what : "(not a standard exception)");
    std::fflush(stderr);
    pthread_setcancelstate(cancelState, nullptr);
}

}  // namespace Common
