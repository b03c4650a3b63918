/*
 * Keeps a time as seconds plus a nanosecond part below one second, so that the sign of a span
 * shows in its seconds alone, and lends the speed limiters the monotonic clock through one shared
 * object.
 */
#include "backup/network_time.h"

#include <time.h>

#include <cerrno>

namespace backupmedia {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

class SystemClock final : public LimiterClock {
  public:
    NetworkTime Now() override { return NetworkTime::GetTime(); }
    void Sleep(const NetworkTime& span) override { span.Sleep(); }
};

}  // namespace

NetworkTime& NetworkTime::operator+=(unsigned milliseconds) {
    // At 0.7 s, adding 1500 ms gives 1200000000 ns here; one second is carried and the sum is 2.2
    // s.
    nanoseconds += static_cast<std::int64_t>(milliseconds % 1000) * 1000000;
    seconds += nanoseconds / kNanosecondsPerSecond;
    nanoseconds %= kNanosecondsPerSecond;
    seconds += milliseconds / 1000;
    return *this;
}

NetworkTime& NetworkTime::operator-=(const NetworkTime& other) {
    seconds -= other.seconds;
    nanoseconds -= other.nanoseconds;
    // One borrow is enough: 1.2 s minus 1.5 s becomes -1 s and 700000000 ns.
    if (nanoseconds < 0) {
        nanoseconds += kNanosecondsPerSecond;
        seconds -= 1;
    }
    return *this;
}

NetworkTime NetworkTime::GetTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    NetworkTime time;
    time.seconds = now.tv_sec;
    time.nanoseconds = now.tv_nsec;
    return time;
}

void NetworkTime::Sleep() const {
    if (Expired()) {
        return;
    }
    timespec left{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    // After a signal, left holds the unslept rest, so the pause is not started over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

LimiterClock& MonotonicClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace backupmedia
