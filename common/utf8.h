// The small UTF-8 converters of the serialised error form.
//
// They work on single UTF-16 units: a surrogate unit is written as its own
// three-byte form (never a four-byte form) and read back the same way, so a
// pair survives the round trip unit by unit.
#pragma once

#include <cstddef>
#include <string>

namespace Common {

// Encodes text up to its first NUL unit or maxUnits units, whichever comes
// first. Clears out first; a null text is empty. Always returns true.
bool ConvertToUtf8(std::string& out, const char16_t* text, std::size_t maxUnits);

// Decodes text up to its first NUL byte or maxBytes bytes, whichever comes
// first. Accepts one- to three-byte forms (surrogate values included). Anything
// else, and a form that would reach past maxBytes, gives "?" for its lead byte,
// reading goes on at the next byte, and the result is false. Clears out first;
// a null text is empty.
[[nodiscard]] bool ConvertFromUtf8(std::u16string& out, const char* text, std::size_t maxBytes);

}  // namespace Common
