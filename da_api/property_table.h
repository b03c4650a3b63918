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

#include <utility>

#include "da_api/property_context.h"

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
void AddStridProperties(property_table& table);
void AddDiskProperties(property_table& table);
void AddPartitionProperties(property_table& table);
void AddPartitionOperationProperties(property_table& table);
void AddPendingOperationProperties(property_table& table);
void AddKitBackupProperties(property_table& table);
void AddSortingProperties(property_table& table);
void AddFileOperationProperties(property_table& table);

// Attributes that the stand-in keeps for the current computer, disk or
// partition and reads back (0 until written): each needs its object and
// answers 0 with the family's error without it.
da_value ReadAttribute(object_kind kind, std::uint32_t property);
da_value WriteAttribute(object_kind kind, std::uint32_t property, da_value value);

template <object_kind Kind, std::uint32_t Property>
da_value ReadAttributeOf() {
    return ReadAttribute(Kind, Property);
}
template <object_kind Kind, std::uint32_t Property>
da_value WriteAttributeOf(da_value value) {
    return WriteAttribute(Kind, Property, value);
}

// Rows of kept attributes, readable and, with `writable`, writable.
template <object_kind Kind, bool Writable, std::uint32_t... Properties>
void AddAttributes(property_table& table, family group) {
    ((table[Properties] = {group, &ReadAttributeOf<Kind, Properties>,
                           Writable ? &WriteAttributeOf<Kind, Properties> : nullptr}),
     ...);
}

// Rows of the interface's own stored settings (no object needed).
da_value ReadSetting(std::uint32_t property);
da_value WriteSetting(std::uint32_t property, da_value value);

template <std::uint32_t Property>
da_value ReadSettingOf() {
    return ReadSetting(Property);
}
template <std::uint32_t Property>
da_value WriteSettingOf(da_value value) {
    return WriteSetting(Property, value);
}

template <bool Readable, bool Writable, std::uint32_t... Properties>
void AddSettings(property_table& table, family group) {
    ((table[Properties] = {group, Readable ? &ReadSettingOf<Properties> : nullptr,
                           Writable ? &WriteSettingOf<Properties> : nullptr}),
     ...);
}

// A range of property numbers as a parameter pack.
template <std::uint32_t First, class Sequence>
struct property_range;
template <std::uint32_t First, std::uint32_t... Offsets>
struct property_range<First, std::integer_sequence<std::uint32_t, Offsets...>> {
    template <object_kind Kind, bool Writable>
    static void AddAttributes(property_table& table, family group) {
        DaApi::AddAttributes<Kind, Writable, (First + Offsets)...>(table, group);
    }
};
template <std::uint32_t First, std::uint32_t Last>
using Range = property_range<First, std::make_integer_sequence<std::uint32_t, Last - First + 1>>;

}  // namespace DaApi
