// The bridge's text conversions. Engine text is UTF-16, agent text is 8-bit
// UTF-8; the bridge converts between them only here, through ICU's "utf-8"
// converter. What ICU does with bytes that are not UTF-8, or with unpaired
// surrogates, is ICU's substitution.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "processor/utils/string.h"

namespace QXA::Jqr91 {

// "utf-8": the converter every conversion here uses.
extern const char QXLUTF8EncodingStr[];

// The UTF-8 bytes of the whole string followed by one zero byte, so that the
// vector's data is a C string ("" gives exactly one zero byte).
void unicodeToUTF8(const icu::UnicodeString& text, std::vector<char>& out);
// The UTF-8 bytes of the whole string (zero units included), no terminator.
std::string toUTF8(const std::u16string& text);
// The UTF-16 text of UTF-8 bytes; empty when the conversion fails.
std::u16string fromUTF8(const std::string& text);

// The companions: a UTF-16 string up to the first zero unit of a pointer
// (null gives ""), of another string, or of an engine string; an engine
// string of the zero-terminated text of a UTF-16 string.
std::u16string utf16FromPointer(const char16_t* text);
std::u16string utf16UpToZero(const std::u16string& text);
std::u16string utf16FromEngine(const Processor::String& text);
Processor::String engineFromUtf16(const std::u16string& text);

}  // namespace QXA::Jqr91
