// The properties that control the interface itself: the error, the cancel
// flag, check mode, `tmp`, refresh notifications, the resize memo, the
// history and settings the stand-in only stores.
#include "da_api/da_callbacks.h"
#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "platform/diskkit/kit_history.h"
#include "platform/diskkit/kit_model.h"

namespace DaApi {

namespace {

da_value WriteStoreResizes(da_value value) {
    property_context& c = Context();
    c.store_resizes = value != 0;
    if (c.store_resizes)
        c.resize_memo.clear();
    return 0;
}

// Writes every noted parameter again, in ascending order of its property.
// Each write resets the error, so the first failure is kept and left as the
// flush's own: the caller reads one error for the whole flush.
da_value WriteFlushResizes(da_value) {
    property_context& c = Context();
    c.store_resizes = false;
    const std::map<std::uint32_t, da_value> memo = std::move(c.resize_memo);
    c.resize_memo.clear();
    std::uint32_t first_error = DA_ERROR_NONE;
    for (const auto& [property, value] : memo) {
        SetLocked(property, value);
        if (first_error == DA_ERROR_NONE)
            first_error = ThreadError();
    }
    SetThreadError(first_error);
    return 0;
}

// The stand-in never locks a volume against undo.
da_value ReadDiscardRedo() {
    return NeedPartition().has_value() ? 1 : 0;
}

da_value WriteDiscardRedo(da_value) {
    diskkit::History().DiscardRedo();
    return 0;
}

}  // namespace

da_value ReadSetting(std::uint32_t property) {
    const auto& settings = Context().settings;
    const auto found = settings.find(property);
    return found == settings.end() ? 0 : found->second;
}

da_value WriteSetting(std::uint32_t property, da_value value) {
    Context().settings[property] = value;
    return 0;
}

void AddControlProperties(property_table& table) {
    table[DAP_ERROR] = {family::control, [] { return da_value{ThreadError()}; },
                        [](da_value v) {
                            SetThreadError(static_cast<std::uint32_t>(v));
                            return da_value{0};
                        }};
    table[DAP_CANCEL_FLAG] = {family::control, [] { return Flag(CancelRaised()); },
                              [](da_value v) {
                                  SetCancel(v != 0);
                                  return da_value{0};
                              }};
    table[DAP_CONSISTENCY] = {family::control, [] { return Flag(Context().check_mode); },
                              [](da_value v) {
                                  Context().check_mode = v == 1;
                                  return da_value{0};
                              }};
    table[DAP_TMP] = {family::control, [] { return Flag(Context().tmp); },
                      [](da_value v) {
                          Context().tmp = v != 0;
                          return da_value{0};
                      }};
    AddSettings<true, true, DAP_TRACE_DISK, DAP_TRACE_SECTOR, DAP_NO_RELOCK>(table,
                                                                             family::control);
    // The kit's last resizer error and its text: the stand-in's operations
    // keep none (0).
    AddSettings<true, false, DAP_DEACT_PART, DAP_RESIZER_ERROR, DAP_RESIZER_ERROR_TEXT>(
        table, family::control);
    // Notifications are allowed while the count of preventions is not negative.
    table[DAP_REFRESH_ALLOW] = {family::control,
                                [] { return Flag(Context().refresh_prevent >= 0); },
                                [](da_value) {
                                    if (Context().refresh_prevent < 0)
                                        ++Context().refresh_prevent;
                                    return da_value{0};
                                }};
    table[DAP_REFRESH_PREVENT] = {
        family::control,
        [] { return static_cast<da_value>(static_cast<std::uint64_t>(Context().refresh_prevent)); },
        [](da_value) {
            --Context().refresh_prevent;
            return da_value{0};
        }};
    table[DAP_PROGRESS_CHECK] = {family::control, nullptr, [](da_value v) {
                                     SmartSetCheckTotal(static_cast<unsigned>(v));
                                     return da_value{0};
                                 }};
    table[DAP_STORE_RESIZES] = {family::control, nullptr, &WriteStoreResizes};
    table[DAP_FLUSH_RESIZES] = {family::control, nullptr, &WriteFlushResizes};
    table[DAP_DISCARD_REDO] = {family::control, &ReadDiscardRedo, &WriteDiscardRedo};
    // Changes nothing: its record in the history is the mark.
    table[DAP_OP_MARK] = {family::control, nullptr, [](da_value) { return da_value{0}; }};
    table[DAP_HISTORY_LEN] = {family::control, [] { return da_value{diskkit::History().Length()}; },
                              nullptr};
    table[DAP_FS_LEN] = {family::control,
                         [] { return da_value{diskkit::Model().EnabledFileSystems().size()}; },
                         nullptr};
    table[DAP_EASY_VOL_SHOW] = {family::disk_selection,
                                [] { return Flag(Context().easy_vol_show); },
                                [](da_value v) {
                                    Context().easy_vol_show = v != 0;
                                    return da_value{0};
                                }};
}

}  // namespace DaApi
