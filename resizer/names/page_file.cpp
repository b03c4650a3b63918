#include "resizer/names/page_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace {

// At most 12 characters and a terminating zero each.
constexpr std::size_t kNameField = 13;

// Sorted in byte order for the binary search; the last two are the ones that
// count in any folder.
constexpr std::array<const char*, 19> kPageFiles = {
    "386SPART.PAR", "AMIZVSUS.PMF", "DOS DATA.SF",  "GHOST.DTA",    "HIBERFIL.SYS",
    "HIBRN8.DAT",   "HYBERN8",      "NAVSYSL.DAT",  "NAVSYSR.DAT",  "PAGEFILE.SYS",
    "PM_HIBER.BIN", "SAVE2DSK.BIN", "SAVETO.DSK",   "SPART.PAR",    "SWAPPER.DAT",
    "TOSHIBER.DAT", "VIRTPART.DAT", "VMMHIBER.W9X", "WIN386.SWP",
};
constexpr std::size_t kAnyFolderFirst = 17;

}  // namespace

namespace resizer {

bool IsPageFile(const char* name, bool all) {
    if (name == nullptr)
        return false;
    const auto* first = kPageFiles.begin() + (all ? 0 : kAnyFolderFirst);
    const auto less = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    const auto* found = std::lower_bound(first, kPageFiles.end(), name, less);
    return found != kPageFiles.end() && std::strcmp(*found, name) == 0;
}

}  // namespace resizer

bool IsPageFile(const char16_t* name, bool all) {
    if (name == nullptr)
        return false;
    char narrow[kNameField] = {};
    for (std::size_t i = 0;; ++i) {
        if (i == kNameField)
            return false;  // no terminator within the field: too long
        const char16_t unit = name[i];
        if (unit == 0)
            break;
        if (unit >= 128)
            return false;
        narrow[i] = static_cast<char>(unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit);
    }
    return resizer::IsPageFile(narrow, all);
}
