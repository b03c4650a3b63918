/*
 * Formats an event as one UTF-16 line and hands it to a file in a single write; the debug log
 * opener yields null, which the writer accepts.
 */
#include "file/event_to_file.h"

#include <string>

#include "common/event_line.h"

void EventToFile(o_file* file, Common::EventLevel level, unsigned module, unsigned code,
                 const char16_t* text) {
    if (file == nullptr)
        return;
    std::u16string line;
    Common::PrepareMessageText(line, level, module, code, text, /*lineMode=*/true,
                               /*removeMarkup=*/false);
    // Write counts bytes, so 10 units are 20 bytes.
    file->Write(line.data(), static_cast<unsigned>(line.size() * sizeof(char16_t)));
}

namespace Common {

o_file* OpenDebugLog(const char* /*name*/) {
    return nullptr;
}

}  // namespace Common
