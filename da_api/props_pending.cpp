// The pending operations (the kit's list of what a commit will carry out,
// walked entry by entry while operation mode is on) and the values handed to
// the kit's sector backup.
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

// The kit's sector backup is not part of the stand-in: it keeps the values
// and commands handed to it.
void AddKitBackupProperties(property_table& table) {
    const family group = family::kit_backup;
    AddSettings<true, true, DAP_BACKUP_CLOSE, DAP_BACKUP_OP_MODE, DAP_BACKUP_PARAMS,
                DAP_BACKUP_SPEED, DAP_BACKUP_VSS>(table, group);
    AddSettings<false, true, DAP_BACKUP_COMMIT, DAP_BACKUP_DISCARD, DAP_BACKUP_FAST_CHECK,
                DAP_BACKUP_PRELOCK>(table, group);
}

}  // namespace DaApi
