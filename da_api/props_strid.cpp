// String ids: the kit's names of computers, disks and partitions that a
// caller can keep as text and select by later. The stand-in's string ids are
// "computer:<id>", "disk:<id>" and "partition:<id>"; a read gives the address
// of the current object's id, which stays valid for the life of the process.
#include <cstring>
#include <set>
#include <string>

#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

constexpr std::size_t kStridLimit = 64;  // UTF-16 units read from a caller's text

// Every string id ever handed out, never freed (a handful per object).
const char16_t* Intern(const std::u16string& text) {
    static std::set<std::u16string>* const texts = new std::set<std::u16string>;
    return texts->insert(text).first->c_str();
}

std::u16string Strid(const char16_t* kind, std::uint32_t id) {
    std::u16string text(kind);
    text += u':';
    for (const char c : std::to_string(id))
        text += static_cast<char16_t>(c);
    return text;
}

da_value Address(const char16_t* text) {
    return reinterpret_cast<std::uintptr_t>(text);
}

// The kind and id a caller's string id names; false when it is not one.
bool Parse(da_value value, std::u16string& kind, std::uint32_t& id) {
    if (value == 0)
        return false;
    const auto* text = reinterpret_cast<const char16_t*>(value);
    std::u16string s;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        if (i == kStridLimit)
            return false;
        s += text[i];
    }
    const std::size_t colon = s.find(u':');
    if (colon == std::u16string::npos || colon + 1 == s.size() || s.size() - colon > 11)
        return false;
    std::uint64_t number = 0;
    for (std::size_t i = colon + 1; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return false;
        number = number * 10 + (s[i] - u'0');
    }
    if (number == 0 || number > 0xFFFFFFFF)
        return false;
    kind = s.substr(0, colon);
    id = static_cast<std::uint32_t>(number);
    return true;
}

da_value ReadComputerStrid() {
    return NeedComputer().has_value() ? Address(Intern(Strid(u"computer", Context().computer))) : 0;
}
da_value ReadDiskStrid() {
    return NeedDisk().has_value() ? Address(Intern(Strid(u"disk", Context().disk))) : 0;
}
da_value ReadPartitionStrid() {
    return NeedPartition().has_value() ? Address(Intern(Strid(u"partition", Context().partition)))
                                       : 0;
}

// Selects what the string id names when it is of the kind asked for (any
// kind for `strid`); an id that names nothing leaves nothing selected of the
// kind and sets its error.
da_value Select(da_value value, const char16_t* wanted) {
    std::u16string kind;
    std::uint32_t id = 0;
    const bool parsed = Parse(value, kind, id);
    const std::u16string as = wanted != nullptr ? wanted : parsed ? kind : u"computer";
    if (!parsed || kind != as)
        id = 0;
    if (as == u"partition") {
        SelectPartition(id);
        if (Context().partition == 0)
            SetThreadError(DA_ERROR_NO_PARTITION);
    } else if (as == u"disk") {
        SelectDisk(id);
        if (Context().disk == 0)
            SetThreadError(DA_ERROR_NO_DISK);
    } else {
        SelectComputer(as == u"computer" ? id : 0);
        if (Context().computer == 0)
            SetThreadError(DA_ERROR_NO_COMPUTER);
    }
    return 0;
}

}  // namespace

void AddStridProperties(property_table& table) {
    table[DAP_STRID_COMPUTER] = {family::computer, &ReadComputerStrid,
                                 [](da_value v) { return Select(v, u"computer"); }};
    table[DAP_STRID] = {family::computer, &ReadComputerStrid,
                        [](da_value v) { return Select(v, nullptr); }};
    table[DAP_STRID_DISK] = {family::disk_selection, &ReadDiskStrid,
                             [](da_value v) { return Select(v, u"disk"); }};
    table[DAP_STRID_PARTITION] = {family::partition_selection, &ReadPartitionStrid,
                                  [](da_value v) { return Select(v, u"partition"); }};
}

}  // namespace DaApi
