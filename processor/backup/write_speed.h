// The write speed of an archive location as the volume writers take it
// (0 no limit, -1..-99 a share of the time in percent, above 0 bytes per
// second), worked out from the archive's speed settings.
//
// Why by drive type: a fixed disk and a network share are limited separately
// (the disk limits keep the machine usable, the network limits the line);
// any other medium writes as fast as it can.
#pragma once

#include <cstdint>

#include "file/file_types.h"

namespace DaProcessor {

struct SpeedSettings {
    std::uint32_t mode = 0;     // 0 a percentage, anything else an absolute limit
    std::uint32_t limit = 100;  // percent, or KiB per second
};

// Mode 0: a limit above 99 is no limit, any other its negation; any other
// mode: the limit in bytes per second.
std::int64_t WriteSpeedOf(const SpeedSettings& settings);

// The disk settings on a fixed drive (131), the network settings on a
// network drive (132), no limit elsewhere.
std::int64_t WriteSpeedFor(file_type drive, const SpeedSettings& disk,
                           const SpeedSettings& network);

}  // namespace DaProcessor
