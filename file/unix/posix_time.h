// Times of the local tree: the file layer's milliseconds since 1970
// (file_time_t) to and from the kernel's pairs of whole seconds and a fraction.
//
// The kernel's fraction always counts forwards from the whole second at or
// below the time, so a time before 1970 has a negative second and a positive
// fraction: -1.5 s is -2 s + 500 ms. Both directions therefore divide with
// floor; truncating would give a negative fraction, which the kernel refuses.
#pragma once

#include <sys/time.h>

#include <ctime>

#include "file/file_types.h"

namespace posix_time {

// Whole seconds (floor) and the milliseconds above them, 0 to 999.
struct split_ms {
    std::time_t seconds;
    long milliseconds;
};

constexpr split_ms Split(file_time_t ms) noexcept {
    file_time_t seconds = ms / 1000;
    file_time_t rest = ms % 1000;
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

inline timespec ToTimespec(file_time_t ms) noexcept {
    const split_ms split = Split(ms);
    timespec out{};
    out.tv_sec = split.seconds;
    out.tv_nsec = split.milliseconds * 1000000;
    return out;
}

inline timeval ToTimeval(file_time_t ms) noexcept {
    const split_ms split = Split(ms);
    timeval out{};
    out.tv_sec = split.seconds;
    out.tv_usec = static_cast<suseconds_t>(split.milliseconds * 1000);
    return out;
}

// The time in whole milliseconds, rounded down (towards earlier times).
constexpr file_time_t ToMilliseconds(const timespec& time) noexcept {
    return static_cast<file_time_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

}  // namespace posix_time
