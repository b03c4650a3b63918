// DaGetProperty and DaSetProperty: the rules every property call keeps
// (error reset, cancel flag, check mode), the rewriting of selections for the
// history, and the recording rule.
#include <memory>

#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "platform/diskkit/kit_history.h"
#include "platform/diskkit/kit_recorder.h"

namespace DaApi {

namespace {

// The writes that the resize memo notes (`store_resizes`).
constexpr std::uint32_t kResizeFirst = 91;
constexpr std::uint32_t kResizeLast = 120;

bool InControlRange(std::uint32_t property) {
    return (property >= 23 && property <= 34) || (property >= 123 && property <= 175);
}

// The history holds selections by id, not by pointer, directory or text.
void RewriteForHistory(std::uint32_t& property, da_value& value) {
    const property_context& c = Context();
    switch (property) {
        case DAP_FIND_DIR:
        case DAP_CURRENT:
        case DAP_STRID_PARTITION:
            property = DAP_ID;
            value = c.partition;
            break;
        case DAP_OPEN_LOCAL:
        case DAP_OPEN_ARCHIVE:
        case DAP_OPEN_REMOTE:
        case DAP_STRID_COMPUTER:
            property = DAP_COMPUTER;
            value = c.computer;
            break;
        case DAP_ARCHIVE_PIT_UUID:
            property = DAP_ARCHIVE_PIT_CUR;
            value = c.point;
            break;
        case DAP_DISK_BIOS_NUM:
        case DAP_DISK_FRZDRV_NUM:
        case DAP_STRID_DISK:
            property = DAP_CUR_DISK;
            value = c.disk;
            break;
        // The caller's text is gone by the time the history is replayed: the
        // selection it made is recorded instead.
        case DAP_STRID:
            property = c.partition != 0 ? DAP_ID : c.disk != 0 ? DAP_CUR_DISK : DAP_COMPUTER;
            value = c.partition != 0 ? c.partition : c.disk != 0 ? c.disk : c.computer;
            break;
        default:
            break;
    }
}

bool Recorded(std::uint32_t property, da_value value) {
    const property_context& c = Context();
    if (InControlRange(property) || c.tmp || c.replay != replay_kind::none || c.operation_mode ||
        ReadSetting(DAP_BACKUP_OP_MODE) != 0) {
        return false;
    }
    // Saving and restoring the interface's own settings leaves no trace.
    if ((property == DAP_PUSH || property == DAP_POP) && value <= kDaPropertyLast &&
        InControlRange(static_cast<std::uint32_t>(value))) {
        return false;
    }
    return true;
}

}  // namespace

da_value GetLocked(std::uint32_t property) {
    if (property != DAP_ERROR)
        SetThreadError(DA_ERROR_NONE);
    const property_row& row = Row(property);
    if (row.read == nullptr) {
        SetThreadError(DA_ERROR_NOT_PROPERTY);
        return 0;
    }
    // In operation mode a partition's values are those of the current
    // pending operation's partition, which the stand-in's entries never have.
    if (Context().operation_mode && row.group == family::partition) {
        SetThreadError(DA_ERROR_NO_PARTITION);
        return 0;
    }
    return row.read();
}

da_value SetLocked(std::uint32_t property, da_value value) {
    property_context& c = Context();
    // A name buffer of a deferred file operation belongs to the interface
    // from the write on: the history keeps it, or it is freed here. In a
    // replay it is the replayed record's own.
    std::unique_ptr<char16_t[]> buffer;
    if ((property == DAP_FILE_DELETE || property == DAP_FILE_RENAME) &&
        c.replay == replay_kind::none && value != 0) {
        buffer.reset(reinterpret_cast<char16_t*>(value));
    }

    if (property != DAP_CANCEL_FLAG)
        SetThreadError(DA_ERROR_NONE);
    // A caller's write lowers the cancel flag; the kit's own writes while it
    // replays its history do not, or a cancel raised during a commit (or
    // before the count that precedes it) would be lost.
    if (c.replay == replay_kind::none)
        SetCancel(false);

    if (c.check_mode && property != DAP_CONSISTENCY) {
        if (GetLocked(property) != value)
            SetThreadError(DA_ERROR_CHECK_MODE);
        return 0;
    }

    const property_row& row = Row(property);
    if (row.write == nullptr) {
        SetThreadError(DA_ERROR_NOT_PROPERTY);
        return 0;
    }
    const da_value result = row.write(value);
    if (c.store_resizes && property >= kResizeFirst && property <= kResizeLast &&
        ThreadError() == DA_ERROR_NONE) {
        c.resize_memo[property] = value;
    }
    // A write that failed changed nothing worth carrying out again.
    if (ThreadError() != DA_ERROR_NONE || !Recorded(property, value))
        return result;

    std::uint32_t recorded = property;
    da_value recorded_value = value;
    RewriteForHistory(recorded, recorded_value);
    diskkit::history& history = diskkit::History();
    history.DiscardRedo();
    return history.Store(recorded, recorded_value, std::move(buffer));
}

}  // namespace DaApi

unsigned long long DaGetProperty(da_property property) {
    DaProcessor::PropertyLock lock;
    return DaApi::GetLocked(property);
}

unsigned long long DaSetProperty(da_property property, unsigned long long value) {
    DaProcessor::PropertyLock lock;
    diskkit::RecordPropertyWrite(static_cast<std::uint32_t>(property), value);
    return DaApi::SetLocked(property, value);
}
