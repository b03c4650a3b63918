/*
 * Builds the table of property rows once, on the first lookup, by letting each family write its
 * rows in turn; a later family replaces an earlier one's row for the same number.
 */
#include "da_api/property_table.h"

namespace DaApi {

namespace {

property_table Build() {
    // Numbers that no family fills keep null handlers.
    property_table table{};
    AddControlProperties(table);
    AddSectionStackProperties(table);
    AddComputerProperties(table);
    AddSelectionProperties(table);
    AddStridProperties(table);
    AddDiskProperties(table);
    AddPartitionProperties(table);
    // After the partitions: is_primary_locked belongs to the operations.
    AddPartitionOperationProperties(table);
    AddPendingOperationProperties(table);
    AddKitBackupProperties(table);
    AddSortingProperties(table);
    AddFileOperationProperties(table);
    return table;
}

}  // namespace

const property_row& Row(std::uint32_t property) {
    static const property_table table = Build();
    static const property_row none{};
    // The table has kDaPropertyLast + 1 rows, so kDaPropertyLast is still a valid index and
    // kDaPropertyLast + 1 gets the shared empty row.
    return property < table.size() ? table[property] : none;
}

}  // namespace DaApi
