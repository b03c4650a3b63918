// The pending operations (the kit's list of what a commit will carry out,
// walked entry by entry while operation mode is on) and the values handed to
// the kit's sector backup.
#include <mutex>

#include "da_api/da_property.h"
#include "da_api/image_backup.h"
#include "da_api/kit_control.h"
#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "platform/diskkit/kit_pending.h"

namespace DaApi {

namespace {

// The current entry of the pending-operation list; error 7 without one.
std::optional<diskkit::pending_entry> NeedEntry() {
    std::optional<diskkit::pending_entry> entry = diskkit::Pending().Current();
    if (!entry.has_value())
        SetThreadError(DA_ERROR_NO_PARTITION);
    return entry;
}

// Switching operation mode on counts the pending operations again.
da_value WriteOperationMode(da_value value) {
    property_context& c = Context();
    const bool on = value != 0;
    if (on && !c.operation_mode) {
        DaProgress();
        diskkit::Pending().Startup(diskkit::Progress().Entries());
    }
    c.operation_mode = on;
    return 0;
}

// Non-zero: the next entry; 0: the first.
da_value WriteOperationNext(da_value value) {
    if (value == 0)
        diskkit::Pending().Rewind();
    diskkit::Pending().SetNext();
    return 0;
}

da_value ReadCode() {
    const auto entry = NeedEntry();
    return entry.has_value() ? entry->code : 0;
}

da_value ReadDuration() {
    const auto entry = NeedEntry();
    return entry.has_value() ? entry->duration : 0;
}

// The stand-in's entries carry no parameter.
da_value ReadParameter() {
    NeedEntry();
    return 0;
}

da_value ReadUserProperty() {
    return NeedEntry().has_value() ? ReadSetting(DAP_USER_PROPERTY) : 0;
}

da_value WriteUserProperty(da_value value) {
    if (NeedEntry().has_value())
        WriteSetting(DAP_USER_PROPERTY, value);
    return 0;
}

}  // namespace

void AddPendingOperationProperties(property_table& table) {
    const family group = family::pending_operations;
    table[DAP_OP_MODE] = {group, [] { return da_value{Context().operation_mode}; },
                          &WriteOperationMode};
    table[DAP_OP_NEXT] = {group, nullptr, &WriteOperationNext};
    AddSettings<true, true, DAP_OP_PART, DAP_OP_MERGE>(table, group);
    table[DAP_OP_CODE] = {group, &ReadCode, nullptr};
    table[DAP_OP_DURATION] = {group, &ReadDuration, nullptr};
    table[DAP_PARAMETER] = {group, &ReadParameter, nullptr};
    table[DAP_USER_PROPERTY] = {group, &ReadUserProperty, &WriteUserProperty};
    table[DAP_OP_LEN] = {group, [] { return da_value{diskkit::Pending().Entries().size()}; },
                         nullptr};
    // No volume handler of the stand-in needs a restart.
    table[DAP_NEED_REBOOT_BEFORE] = {group, [] { return da_value{0}; }, nullptr};
}

namespace {

std::mutex g_image_backup_lock;
DaProcessor::ImageBackupHooks g_image_backup;

// The installed hooks, or none while the kit replays its history: a replay
// must neither mark again nor image again (the recorded builder is gone).
DaProcessor::ImageBackupHooks ImageBackup() {
    if (Context().replay != replay_kind::none)
        return {};
    const std::lock_guard<std::mutex> hold(g_image_backup_lock);
    return g_image_backup;
}

da_value WriteBackupDiscard(da_value value) {
    WriteSetting(DAP_BACKUP_DISCARD, value);
    if (const auto hooks = ImageBackup(); hooks.discard != nullptr)
        hooks.discard();
    return 0;
}

da_value WriteBackupPrelock(da_value value) {
    WriteSetting(DAP_BACKUP_PRELOCK, value);
    if (const auto hooks = ImageBackup(); hooks.prelock != nullptr)
        hooks.prelock(value);
    return 0;
}

// A holder of the image backup's own takes the mark; else the model's
// current disk or partition keeps the value, as before.
da_value WriteBackupDisk(da_value value) {
    if (const auto hooks = ImageBackup(); hooks.mark != nullptr && hooks.mark(true, value))
        return 0;
    return WriteAttribute(object_kind::disk, DAP_BACKUP_DISK, value);
}

da_value WriteBackupPart(da_value value) {
    if (const auto hooks = ImageBackup(); hooks.mark != nullptr && hooks.mark(false, value))
        return 0;
    return WriteAttribute(object_kind::partition, DAP_BACKUP_PART, value);
}

// The imaging runs without the engine-wide lock, taken back at the same
// depth for the rest of the write: other requests' property calls go on.
da_value WriteBackupCommit(da_value value) {
    WriteSetting(DAP_BACKUP_COMMIT, value);
    const auto hooks = ImageBackup();
    if (hooks.commit == nullptr)
        return 0;
    std::uint32_t outcome = 0;
    {
        const DaProcessor::PropertyLockRelease released;
        outcome = hooks.commit(value, CallerCancelFlag());
    }
    SetThreadError(outcome);
    return 0;
}

}  // namespace

// The kit's sector backup keeps the values and commands handed to it; the
// image backup's hooks, when installed, act on the marks and the commit.
void AddKitBackupProperties(property_table& table) {
    const family group = family::kit_backup;
    AddSettings<true, true, DAP_BACKUP_CLOSE, DAP_BACKUP_OP_MODE, DAP_BACKUP_PARAMS,
                DAP_BACKUP_SPEED, DAP_BACKUP_VSS>(table, group);
    AddSettings<false, true, DAP_BACKUP_FAST_CHECK>(table, group);
    table[DAP_BACKUP_COMMIT] = {group, nullptr, &WriteBackupCommit};
    table[DAP_BACKUP_DISCARD] = {group, nullptr, &WriteBackupDiscard};
    table[DAP_BACKUP_PRELOCK] = {group, nullptr, &WriteBackupPrelock};
    // Rows of the disk and partition families, filled before this one.
    table[DAP_BACKUP_DISK].write = &WriteBackupDisk;
    table[DAP_BACKUP_PART].write = &WriteBackupPart;
}

}  // namespace DaApi

namespace DaProcessor {

void SetImageBackupHooks(const ImageBackupHooks& hooks) {
    const std::lock_guard<std::mutex> hold(DaApi::g_image_backup_lock);
    DaApi::g_image_backup = hooks;
}

}  // namespace DaProcessor
