// The property interface's state: the engine-wide lock, the per-thread error
// and cancel flag, the process-wide context and its selection.
#include <cstdint>

#include "common/mutex.h"
#include "da_api/da_startup.h"
#include "da_api/property_context.h"

namespace {

// Statically initialised and never destroyed (common/mutex.h), so property
// calls made while the process's static objects go still find it.
Mutex g_property_lock;

// Trivially destructible, so no thread keeps the library loaded for it.
struct thread_state {
    std::uint32_t error = 0;
    DaProcessor::CancelFlag* binding = nullptr;
    DaProcessor::CancelFlag own;
};
thread_local thread_state t_state;

DaProcessor::CancelFlag& ThreadCancelFlag() {
    return t_state.binding != nullptr ? *t_state.binding : t_state.own;
}

}  // namespace

namespace DaProcessor {

PropertyLock::PropertyLock() {
    g_property_lock.Lock();
}
PropertyLock::~PropertyLock() {
    g_property_lock.Unlock();
}

CancelBinding::CancelBinding(CancelFlag& flag) : previous_(t_state.binding) {
    t_state.binding = &flag;
}
CancelBinding::~CancelBinding() {
    t_state.binding = previous_;
}

}  // namespace DaProcessor

namespace DaApi {

property_context& Context() {
    // Never destroyed, like the lock that guards it.
    static property_context* const context = new property_context;
    return *context;
}

std::uint32_t ThreadError() {
    return t_state.error;
}
void SetThreadError(std::uint32_t code) {
    t_state.error = code;
}

bool CancelRaised() {
    return ThreadCancelFlag().IsRaised();
}
void SetCancel(bool raised) {
    if (raised)
        ThreadCancelFlag().Raise();
    else
        ThreadCancelFlag().Clear();
}

void SelectComputer(std::uint32_t computer) {
    property_context& c = Context();
    if (computer == c.computer && computer != 0)
        return;
    c.computer = diskkit::Model().GetComputer(computer).has_value() ? computer : 0;
    c.disk = 0;
    c.partition = 0;
    c.point = diskkit::kNoPoint;
}

void SelectDisk(std::uint32_t disk) {
    property_context& c = Context();
    const std::optional<diskkit::disk_info> info =
        disk == 0 ? std::nullopt : diskkit::Model().GetDisk(disk);
    if (!info.has_value()) {
        c.disk = 0;
        c.partition = 0;
        return;
    }
    SelectComputer(info->computer);
    if (c.disk != disk)
        c.partition = 0;
    c.disk = disk;
}

void SelectPartition(std::uint32_t partition) {
    property_context& c = Context();
    const std::optional<diskkit::partition_info> info =
        partition == 0 ? std::nullopt : diskkit::Model().GetPartition(partition);
    if (!info.has_value()) {
        c.partition = 0;
        return;
    }
    SelectDisk(info->disk);
    c.partition = partition;
}

bool TmpStartValue() {
    return (DaGetStartupFlags() & DA_STARTUP_NO_TMP) == 0;
}

void ResetContext() {
    property_context& c = Context();
    c.computer = 0;
    SelectComputer(diskkit::kLocalComputerId);
    SetThreadError(0);
    c.check_mode = false;
    c.operation_mode = false;
    c.tmp = TmpStartValue();
    c.easy_vol_show = (DaGetStartupFlags() & DA_STARTUP_EV_SHOW) != 0;
}

}  // namespace DaApi
