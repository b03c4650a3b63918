#include "processor/process/functional.h"

#include <cstdio>
#include <exception>

#include "common/thread_exception.h"

namespace Processor::Functional::Detail {

namespace {

__attribute__((noinline)) void ReportUncaughtError(const Common::Error& error) noexcept {
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08X", error.Code());
    Common::ReportThreadException(text);
}

}  // namespace

// Keeps no local objects of its own: a thread cancelled below this frame is
// unwound through it (see QVA_CANCELLABLE_WAIT in common/unix/wait_support.h).
void RunReportingExceptions(void (*call)(void*), void* context) {
    // Anything else, and a thread's cancellation, goes on to the thread's
    // boundary (Common::Thread), which reports the rest.
    try {
        call(context);
    } catch (const Common::Error& error) {
        ReportUncaughtError(error);
    } catch (const std::exception& error) {
        Common::ReportThreadException(error.what());
    }
}

}  // namespace Processor::Functional::Detail
