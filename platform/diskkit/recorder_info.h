// The disk kit's description of a recording device (a CD/DVD recorder or a
// tape), as the engine copies, lists and counts it. Header only: the kit
// fills these records; on this system it knows no recorders.
#pragma once

#include <cstdint>
#include <list>

// One device: its kind (the file_type of its device root: 134 a CD/DVD
// recorder, 135 a tape) in the first field, the rest the kit's own.
struct RecorderInfo {
    std::uint32_t kind = 0;
    unsigned char description[196] = {};
};
static_assert(sizeof(RecorderInfo) == 200, "a device description is 200 bytes");

using RecorderList = std::list<RecorderInfo>;
