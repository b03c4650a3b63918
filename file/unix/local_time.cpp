/*
 * Gives the clock time and the zone's offset, both in milliseconds.
 */
#include "file/unix/local_time.h"

#include <sys/time.h>

#include <ctime>

file_time_t CurrentTime() {
    timeval now;
    ::gettimeofday(&now, nullptr);
    return static_cast<file_time_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

file_time_t TimeZoneBias() {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    ::localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC: UTC+1 gives -3600000.
    return -static_cast<file_time_t>(local.tm_gmtoff) * 1000;
}
