// The millisecond clock of the write-speed limiters.
//
// Pauses are measured on the monotonic clock: a step of the wall clock (a time
// server's correction, a manual change) must neither stall a backup for the
// length of the step nor let it run unlimited. Tests hand the limiters their
// own LimiterClock so that no test sleeps.
#pragma once

#include <cstdint>

namespace backupmedia {

// A point or span of time; nanoseconds stay within [0, 10^9).
struct NetworkTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    NetworkTime() = default;
    explicit NetworkTime(unsigned milliseconds)
        : seconds(milliseconds / 1000), nanoseconds((milliseconds % 1000) * 1000000ll) {}

    NetworkTime& operator+=(unsigned milliseconds);
    NetworkTime& operator-=(const NetworkTime& other);
    // Whole milliseconds of a span that is not negative.
    explicit operator unsigned long() const {
        return static_cast<unsigned long>(seconds * 1000 + nanoseconds / 1000000);
    }
    // A span below zero: the moment lies in the past.
    bool Expired() const { return seconds < 0; }

    // The monotonic clock.
    static NetworkTime GetTime();
    // Pauses the calling thread for this span; nothing for an expired one.
    void Sleep() const;
};

// The clock and the pauses of the speed limiters.
class LimiterClock {
  public:
    virtual ~LimiterClock() = default;
    virtual NetworkTime Now() = 0;
    virtual void Sleep(const NetworkTime& span) = 0;
};

// NetworkTime::GetTime and NetworkTime::Sleep; shared, stateless.
LimiterClock& MonotonicClock();

}  // namespace backupmedia
