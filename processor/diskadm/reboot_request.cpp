#include "processor/diskadm/reboot_request.h"

#include <atomic>

#include "da_api/engine_restart.h"

namespace DaProcessor {

namespace {

std::atomic<RebootRequest> g_request{nullptr};

}  // namespace

void SetRebootRequest(RebootRequest request) {
    g_request.store(request, std::memory_order_release);
}

bool RequestReboot(Processor::Messenger* messenger, Processor::RebootHandler* handler) {
    if (const RebootRequest request = g_request.load(std::memory_order_acquire))
        return request(messenger, handler);
    return RestartComputer();
}

}  // namespace DaProcessor
