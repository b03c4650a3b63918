/*
 * Builds the bytes in a local string and hands them over only once every unit has passed, so a
 * refusal midway leaves the caller's text alone.
 */
#include "plugins/QXABackupCompat91/proxy/proxy_names.h"

#include <string_view>

#include "file/file_error.h"

namespace QXA::Jqr91 {

Common::Error ProxyNameText(const file_char_t* name, std::string& text) {
    if (name == nullptr)
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED, "name refused: none given");
    const std::u16string_view units(name);
    std::string bytes;
    bytes.reserve(units.size());
    // An empty name skips the loop and succeeds with empty text.
    for (const char16_t unit : units) {
        if (unit >= 0x80)
            return Common::Error(LINE_TAG, FILE_ACCESS_DENIED, "name refused: not plain ASCII");
        bytes += static_cast<char>(unit);
    }
    text = std::move(bytes);
    return Common::Success;
}

}  // namespace QXA::Jqr91
