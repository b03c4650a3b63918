/*
 * One pass copies the UTF-16 units worth showing into a second string, and only the finished
 * result is converted to UTF-8.
 */
#include "tools/support/event_text.h"

#include "processor/utils/string.h"

namespace tools {

std::string PlainText(const std::u16string& text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (unit == u'<') {
            const std::size_t end = text.find(u'>', at);
            if (end == std::u16string::npos) {
                // A < that nothing closes starts no tag, so the rest is kept raw, tabs included.
                out.append(text, at, std::u16string::npos);
                break;
            }
            if (text.compare(at, end - at + 1, u"<endl/>") == 0)
                out.push_back(u'\n');
            // The loop's own ++at then steps past the >.
            at = end;
        } else if (unit == 0xF800) {
            continue;
        } else {
            out.push_back(unit == u'\t' ? u' ' : unit);
        }
    }
    std::string utf8;
    Processor::String(std::u16string_view(out)).toUTF8String(utf8);
    return utf8;
}

}  // namespace tools
