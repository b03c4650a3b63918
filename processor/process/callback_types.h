// Value types of the engine's C-level operations interface that its callbacks
// carry.
#pragma once

#include <cstdint>

// A property id of the operations interface (the thing being set, committed
// or failing). The ids themselves belong to the interface's property table.
enum da_property : std::uint32_t {
    DAP_UNKNOWN = 0,
};

// One property value: a number, a flag, an id or a pointer, in 64 bits.
using da_value = std::uint64_t;

// A sector number or a count of sectors.
using abs_sector = std::uint32_t;

// One UTF-16 unit; a `const word*` is a zero-terminated UTF-16 text.
using word = char16_t;
