// The sort settings with which the kit walks partitions, and `original`. The
// stand-in keeps the partitions in their disk order, so the settings are
// stored and read back without changing the order.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

template <std::uint32_t Property>
da_value ReadSort() {
    const auto& settings = Context().settings;
    const auto found = settings.find(Property);
    return found == settings.end() ? 0 : found->second;
}

template <std::uint32_t Property>
da_value WriteSort(da_value value) {
    Context().settings[Property] = value;
    return 0;
}

template <std::uint32_t... Properties>
void AddSorts(property_table& table) {
    ((table[Properties] = {family::sorting, &ReadSort<Properties>, &WriteSort<Properties>}), ...);
}

}  // namespace

void AddSortingProperties(property_table& table) {
    AddSorts<DAP_SORT_ADVANCED, DAP_SORT_COMPUTER, DAP_SORT_DESCENDING, DAP_SORT_DISK,
             DAP_SORT_LETTERS, DAP_SORT_METHOD, DAP_SORT_NUMBER, DAP_SORT_NUMBERS,
             DAP_SORT_SKIPFREE>(table);
    // The sorted result: every partition of the current computer.
    table[DAP_SORT_SIZE] = {
        family::sorting,
        [] {
            std::size_t size = 0;
            const std::uint32_t computer = Context().computer;
            const auto info = computer == 0 ? std::nullopt : diskkit::Model().GetComputer(computer);
            for (const std::uint32_t disk :
                 info.has_value() ? info->disks : std::vector<std::uint32_t>()) {
                if (const auto d = diskkit::Model().GetDisk(disk))
                    size += d->partitions.size();
            }
            return da_value{size};
        },
        nullptr};
    table[DAP_ORIGINAL] = {family::pending_operations, [] { return da_value{Context().original}; },
                           [](da_value v) {
                               Context().original = v != 0;
                               return da_value{0};
                           }};
}

}  // namespace DaApi
