// Questions about the machine, time helpers, and rebooting or powering off.
#pragma once

#include <time.h>

#include <cstdint>

namespace Common {

struct MemoryInfo {
    std::uint32_t TotalPhysical;      // bytes; 0xFFFFFFFF when it does not fit
    std::uint32_t AvailablePhysical;  // bytes; never above TotalPhysical
};

// Fills both counts: page size times the number of physical (or available
// physical) pages, each reported as 0xFFFFFFFF when it does not fit in 32 bits.
void GetMemoryInfo(MemoryInfo& info);

// The number of processors online (at least 1).
unsigned GetNumberOfProcessors();

// An absolute wall-clock deadline ms milliseconds from now. The common layer's
// own timed waits measure against the monotonic clock instead.
void InitTimespec(unsigned ms, timespec& deadline);

// Sleeps ms milliseconds; an interrupted sleep continues for the remaining
// time. A cancellation point of a thread.
void Sleep(unsigned ms);

enum class PowerAction { Reboot, Shutdown };

// What Reboot and Shutdown do. The flag is the one they were given.
using PowerHook = void (*)(PowerAction action, bool flag);

// Installs hook (null: the default) and returns the previous one.
//
// The engine runs inside the agent on the host, so taking the machine down is
// the host's decision, never the engine's: the default hook only reports the
// request as an error event (module 0, code 0) and refuses it. Only a hook
// that the host installs may act.
PowerHook SetPowerHook(PowerHook hook);

// Reboot or power off the machine through the installed hook. They return
// when the hook returns; with the default hook, at once, nothing done.
void Reboot(bool flag);
void Shutdown(bool flag);

}  // namespace Common
