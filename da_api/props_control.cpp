// The properties that control the interface itself: the error, the cancel
// flag, check mode, `tmp`, and settings the stand-in only stores.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

template <std::uint32_t Property>
da_value ReadSetting() {
    const auto& settings = Context().settings;
    const auto found = settings.find(Property);
    return found == settings.end() ? 0 : found->second;
}

template <std::uint32_t Property>
da_value WriteSetting(da_value value) {
    Context().settings[Property] = value;
    return 0;
}

template <std::uint32_t Property>
void AddSetting(property_table& table, family group) {
    table[Property] = {group, &ReadSetting<Property>, &WriteSetting<Property>};
}

}  // namespace

void AddControlProperties(property_table& table) {
    table[DAP_ERROR] = {family::control, [] { return da_value{ThreadError()}; },
                        [](da_value v) {
                            SetThreadError(static_cast<std::uint32_t>(v));
                            return da_value{0};
                        }};
    table[DAP_CANCEL_FLAG] = {family::control, [] { return da_value{CancelRaised()}; },
                              [](da_value v) {
                                  SetCancel(v != 0);
                                  return da_value{0};
                              }};
    table[DAP_CONSISTENCY] = {family::control, [] { return da_value{Context().check_mode}; },
                              [](da_value v) {
                                  Context().check_mode = v == 1;
                                  return da_value{0};
                              }};
    table[DAP_TMP] = {family::control, [] { return da_value{Context().tmp}; },
                      [](da_value v) {
                          Context().tmp = v != 0;
                          return da_value{0};
                      }};
    // The stand-in applies every change at once; nothing waits for a flush.
    table[DAP_FLUSH] = {family::file_operations, nullptr, [](da_value) { return da_value{0}; }};
    // Locking the system volume for a forced restart: the stand-in takes no
    // lock and never restarts; it reports success.
    table[DAP_LOCK_FORCE_REBOOT] = {family::file_operations, nullptr,
                                    [](da_value) { return da_value{1}; }};
    table[DAP_EASY_VOL_SHOW] = {family::disk_selection,
                                [] { return da_value{Context().easy_vol_show}; },
                                [](da_value v) {
                                    Context().easy_vol_show = v != 0;
                                    return da_value{0};
                                }};
    AddSetting<DAP_TRACE_DISK>(table, family::control);
    AddSetting<DAP_TRACE_SECTOR>(table, family::control);
    AddSetting<DAP_NO_RELOCK>(table, family::control);
}

}  // namespace DaApi
