/*
 * Supplies the two parts of a timed wait that must agree on the clock: an absolute deadline and a
 * condition variable that measures against it.
 */
#include "common/unix/wait_support.h"

#include "common/assert.h"

namespace Common::Detail {

timespec MonotonicDeadline(unsigned ms) noexcept {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both nanosecond parts are below one second, so a single carry is enough: 1500 ms after 10.7
    // s gives 11 s and 1200000000 ns, which becomes 12.2 s. An unnormalised value would make the
    // wait fail with EINVAL.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void InitMonotonicCondition(pthread_cond_t& condition) noexcept {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    const int clockResult = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    QVA_ASSERT(clockResult == 0);
    const int initResult = pthread_cond_init(&condition, &attributes);
    QVA_ASSERT(initResult == 0);
    pthread_condattr_destroy(&attributes);
}

}  // namespace Common::Detail
