/*
 * Builds a drive's folder name by filtering its names first and choosing among the results
 * afterwards, so that the tests for empty and equal strings see what would really be written.
 */
#include "file/drive_name.h"

#include <algorithm>

namespace {

bool CannotStandInName(char16_t unit) {
    switch (unit) {
        case u'"':
        case u'*':
        case u'/':
        case u':':
        case u'<':
        case u'>':
        case u'?':
        case u'\\':
        case u'|':
            return true;
        default:
            return unit < 32;
    }
}

std::u16string Filtered(const file_char_t* text) {
    std::u16string name = text != nullptr ? text : u"";
    FilterFileName(name);
    return name;
}

}  // namespace

void FilterFileName(std::u16string& name) {
    name.erase(std::remove_if(name.begin(), name.end(), CannotStandInName), name.end());
}

file_char_t* CreateNameForDrive(i_dir*, const file_char_t* name, const file_char_t* display_name,
                                const file_char_t* fallback) {
    const std::u16string drive = Filtered(name);
    std::u16string result = Filtered(display_name);
    // With name "C:" and display name "C:", both filter to "C", so the display name adds nothing
    // and a fallback "Data" gives "Data(C)".
    if (result.empty() || result == drive) {
        result = Filtered(fallback);
        // "Drive" stands in only for a name of at most one unit: "C" gives "Drive(C)", while
        // "Server" without a fallback is used alone, with no parentheses.
        if (result.empty() && drive.size() <= 1) {
            result = u"Drive";
        }
        if (result.empty()) {
            result = drive;
        } else if (!drive.empty()) {
            result += u"(" + drive + u")";
        }
    }
    auto* copy = new file_char_t[result.size() + 1];
    std::copy(result.begin(), result.end(), copy);
    copy[result.size()] = 0;
    return copy;
}
