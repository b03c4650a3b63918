/*
 * Converts between the process's nice value and priority classes; each class is written as one
 * nice value inside its own range, so a successful change reads back as the same class.
 */
#include "processor/process/priority.h"

#include <sys/resource.h>

#include <cerrno>

namespace Processor {

namespace Detail {

Priority PriorityOfNice(int nice) noexcept {
    if (nice >= 12 && nice <= 19)
        return PriorityLowest;
    if (nice >= 4 && nice <= 11)
        return PriorityLow;
    if (nice >= -4 && nice <= 3)
        return PriorityNormal;
    if (nice >= -12 && nice <= -5)
        return PriorityHigh;
    if (nice >= -19 && nice <= -11)
        return PriorityHighest;
    return PriorityNone;
}

int NiceOfPriority(Priority priority) noexcept {
    switch (priority) {
        case PriorityLowest:
            return 15;
        case PriorityLow:
            return 7;
        case PriorityHigh:
            return -10;
        case PriorityHighest:
            return -15;
        // PriorityNone lands here with PriorityNormal, so passing it on sets nice 0 instead of
        // leaving the value alone.
        default:
            return 0;
    }
}

}  // namespace Detail

Priority GetProcessPriority() {
    // getpriority may return -1 as a real nice value, so only a freshly cleared errno tells
    // failure from nice -1, which is PriorityNormal.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0)
        return PriorityNone;
    return Detail::PriorityOfNice(nice);
}

bool ChangeProcessPriority(Priority priority) {
    return setpriority(PRIO_PROCESS, 0, Detail::NiceOfPriority(priority)) == 0;
}

}  // namespace Processor
