#include "processor/utils/string.h"

#include <cstring>

namespace Processor {

namespace {

// Each byte becomes the unit of the same value (zero-extended), so bytes above
// 0x7F keep their value whatever ICU thinks of invariant characters.
void AssignBytes(icu::UnicodeString& out, const char* text, std::size_t length) {
    char16_t* units = out.getBuffer(static_cast<int32_t>(length));
    if (units == nullptr)
        return;  // out of memory: ICU leaves the string bogus
    for (std::size_t i = 0; i < length; ++i)
        units[i] = static_cast<unsigned char>(text[i]);
    out.releaseBuffer(static_cast<int32_t>(length));
}

}  // namespace

String::String(const char* text) {
    if (text != nullptr)
        AssignBytes(*this, text, std::strlen(text));
}

String::String(const char* text, unsigned long length) {
    if (text != nullptr)
        AssignBytes(*this, text, length);
}

}  // namespace Processor
