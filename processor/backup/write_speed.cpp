/*
 * Maps speed settings and a drive type to one signed number.
 */
#include "processor/backup/write_speed.h"

namespace DaProcessor {

std::int64_t WriteSpeedOf(const SpeedSettings& settings) {
    if (settings.mode == 0) {
        // Limit 60 gives -60, 100 gives 0. The cast comes before the minus because negating the
        // unsigned limit would wrap.
        return settings.limit > 99 ? 0 : -static_cast<std::int64_t>(settings.limit);
    }
    return static_cast<std::int64_t>(settings.limit) * 1024;
}

std::int64_t WriteSpeedFor(file_type drive, const SpeedSettings& disk,
                           const SpeedSettings& network) {
    if (drive == FILE_TYPE_FIXED) {
        return WriteSpeedOf(disk);
    }
    if (drive == FILE_TYPE_REMOTE) {
        return WriteSpeedOf(network);
    }
    return 0;
}

}  // namespace DaProcessor
