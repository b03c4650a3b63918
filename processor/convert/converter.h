// Code-page converters: the engine's UTF-16 text to 8-bit text of a known
// encoding and back. A converter is a small object owned by whoever made it;
// it is used by one thread at a time.
//
// No buffer operation writes a terminating zero unless its comment says so;
// callers that need one reserve room for it themselves.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>

#include "processor/utils/string.h"

namespace Processor {

enum cnv_type : int {
    CNV_DEFAULT = 0,  // ICU's default converter of the process
    CNV_UTF8 = 1,     // the engine's own UTF-8 (ConverterUTF8)
    CNV_DOS = 2,      // the standard DOS code page, "windows-850"
    CNV_LINUX = 3,    // the standard Linux code page, "iso-8859-1"
    CNV_ENCODE = 4,   // the engine's printable text form (ConverterEncode)
};

// What a conversion from UTF-16 does with a character the code page lacks.
enum cnv_error_behaviour : int {
    CNV_ERR_SUBSTITUTE = 0,  // writes the code page's substitution character
    CNV_ERR_SKIP = 1,        // leaves the character out
    CNV_ERR_STOP = 2,        // the conversion fails
};

class Converter {
  public:
    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    virtual ~Converter() = default;

    // Bytes that converting `count` units to 8-bit text can need at most
    // (no terminator counted).
    virtual int GetBufferLength(const Char* text, std::size_t count) const = 0;
    int GetBufferLength(const String& text) const {
        return GetBufferLength(text.data(), static_cast<std::size_t>(text.length()));
    }

    // 8-bit text to UTF-16 in a buffer of `capacity` units: the units written.
    virtual int Convert(Char* target, std::size_t capacity, const char* source,
                        std::size_t length) = 0;
    // 8-bit text to UTF-16 in a string; whether the string is replaced or
    // appended to, and what is returned, depends on the converter.
    virtual int Convert(String& target, const char* source, std::size_t length) = 0;
    // UTF-16 to 8-bit text in a buffer of `capacity` bytes: the bytes written.
    virtual int Convert(char* target, std::size_t capacity, const Char* source,
                        std::size_t count) = 0;
    virtual int Convert(char* target, std::size_t capacity, const String& source) {
        return Convert(target, capacity, source.data(), static_cast<std::size_t>(source.length()));
    }

    // Chooses how unrepresentable characters are handled; false (and nothing
    // changed) when the converter has no such choice.
    virtual bool SetUnassignedBehaviour(cnv_error_behaviour) { return false; }
};

class ConverterICU;
class ConverterFast;

// A converter over the ICU converter of that name (null: ICU's default one).
// For a name ICU does not know, the converter converts nothing: its buffer
// conversions give 0 and its string conversions use ICU's default converter.
std::unique_ptr<ConverterICU> CreateConverter(const char* name);
// The converter of a type; null for an unknown type. The flag has no effect.
std::unique_ptr<Converter> CreateConverter(cnv_type type, bool unused = false);
// One byte per unit: the low 8 bits out, each byte zero-extended in.
std::unique_ptr<ConverterFast> CreateFastConverter();

// A count of units or bytes as the int the converters answer, INT_MAX at most.
inline int ClampedInt(std::size_t value) noexcept {
    return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace Processor
