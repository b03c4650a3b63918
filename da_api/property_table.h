// What each property number does: its family and the functions that read and
// write it. Internal to da_api/.
//
// A row without a reader cannot be read, a row without a writer cannot be
// written: the property interface then answers 0 with error 6, as it does
// for a number that is not a property. Each family of properties fills its
// rows in a file of its own (props_*.cpp); the handlers run with the
// property lock held and report failures with SetThreadError.
#pragma once

#include <array>
#include <cstdint>

#include "da_api/da_property.h"

namespace DaApi {

// The families. Which object a family needs decides the error of a call
// without it (disk: 3, computer and point in time: 19, partition: 7).
enum class family : std::uint8_t {
    none,
    control,
    computer,
    archive_point,
    disk_selection,
    disk,
    partition_selection,
    partition,
    partition_operation,
    pending_operations,
    kit_backup,
    sorting,
    file_operations,
};

struct property_row {
    family group = family::none;
    da_value (*read)() = nullptr;
    // Answers the write's own result (the lock properties' outcome and the
    // like); the recorded sequence number replaces it when the write is
    // recorded.
    da_value (*write)(da_value value) = nullptr;
};

using property_table = std::array<property_row, kDaPropertyLast + 1>;

// The row of a number; an empty row for every number that is not a property.
const property_row& Row(std::uint32_t property);

// The families' contributions to the table.
void AddControlProperties(property_table& table);
void AddSectionStackProperties(property_table& table);
void AddComputerProperties(property_table& table);
void AddSelectionProperties(property_table& table);
void AddSortingProperties(property_table& table);
void AddFileOperationProperties(property_table& table);

}  // namespace DaApi
