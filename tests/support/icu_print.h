// Readable ICU strings in test messages: UTF-8 text.
#pragma once

#include <unicode/unistr.h>

#include <ostream>
#include <string>

U_NAMESPACE_BEGIN

inline std::ostream& operator<<(std::ostream& out, const UnicodeString& text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return out << '"' << utf8 << '"';
}

inline void PrintTo(const UnicodeString& text, std::ostream* out) {
    *out << text;
}

U_NAMESPACE_END
