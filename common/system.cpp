/*
 * Answers queries about the machine from sysconf, turns millisecond counts into absolute deadlines
 * and forwards power requests to a replaceable hook. The hook is held in one atomic pointer that
 * is never null, so it can be exchanged while other threads call through it.
 */
#include "common/system.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/event_log.h"
#include "common/unix/wait_support.h"

namespace Common {

namespace {

// page size x pages, or 0xFFFFFFFF when that does not fit in 32 bits.
std::uint32_t PagesToBytes(long pageSize, long pages) {
    // sysconf gives -1 for a value it cannot determine; that is reported as 0 bytes.
    if (pageSize <= 0 || pages <= 0) {
        return 0;
    }
    unsigned long long bytes = 0;
    // With 4096-byte pages, 1048575 pages give 4294963200 and still fit; one page more gives
    // 4294967296 and is reported as 0xFFFFFFFF.
    if (__builtin_mul_overflow(static_cast<unsigned long long>(pageSize),
                               static_cast<unsigned long long>(pages), &bytes) ||
        bytes > 0xFFFFFFFFULL) {
        return 0xFFFFFFFFU;
    }
    return static_cast<std::uint32_t>(bytes);
}

void DefaultPowerHook(PowerAction action, bool /*flag*/) {
    Event(EventError, 0, 0,
          action == PowerAction::Reboot
              ? "A restart of the machine was requested and refused: no power hook is installed"
              : "A power-off of the machine was requested and refused: no power hook is installed");
}

std::atomic<PowerHook> powerHook{DefaultPowerHook};

}  // namespace

void GetMemoryInfo(MemoryInfo& info) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    info.TotalPhysical = PagesToBytes(pageSize, sysconf(_SC_PHYS_PAGES));
    info.AvailablePhysical = PagesToBytes(pageSize, sysconf(_SC_AVPHYS_PAGES));
    // The two counts are read at different moments and either may fail; an unknown total of 0
    // forces the available count to 0 too.
    if (info.AvailablePhysical > info.TotalPhysical) {
        info.AvailablePhysical = info.TotalPhysical;
    }
}

unsigned GetNumberOfProcessors() {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 0 ? static_cast<unsigned>(processors) : 1U;
}

void InitTimespec(unsigned ms, timespec& deadline) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // At most 999999 + 999000, so no more than one second is carried. For 1500 ms at tv_usec
    // 700000 the sum is 1200000: tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    const long microseconds = now.tv_usec + static_cast<long>(ms % 1000) * 1000L;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000) + microseconds / 1000000L;
    deadline.tv_nsec = (microseconds % 1000000L) * 1000L;
}

QVA_CANCELLABLE_WAIT void Sleep(unsigned ms) {
    // To an absolute deadline, so an interruption costs no time. (Also a call
    // ThreadSanitizer does not intercept, see wait_support.h.)
    const timespec deadline = Detail::MonotonicDeadline(ms);
    // clock_nanosleep returns the error number itself and leaves errno alone.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

PowerHook SetPowerHook(PowerHook hook) {
    // Null is replaced before the exchange, so no caller can ever load a null hook.
    return powerHook.exchange(hook != nullptr ? hook : DefaultPowerHook);
}

void Reboot(bool flag) {
    powerHook.load()(PowerAction::Reboot, flag);
}

void Shutdown(bool flag) {
    powerHook.load()(PowerAction::Shutdown, flag);
}

}  // namespace Common
