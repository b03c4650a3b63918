// UTF-8 converted by the engine's own code, one UTF-16 unit per sequence:
// every unit, a surrogate included, is written as its own one- to three-byte
// form, and reading gives one unit per sequence, so text written here comes
// back unchanged.
//
// Reading is lenient: continuation bytes are not checked, overlong forms are
// accepted (C0 80 reads as U+0000, C0 AF as '/') and a four-byte form keeps
// only the low 16 bits of its code point. File names therefore never go
// through this converter; the file layer has its own file-name encoding.
#pragma once

#include "processor/convert/converter.h"

namespace Processor {

class ConverterUTF8 : public Converter {
  public:
    // count x 4.
    int GetBufferLength(const Char* text, std::size_t count) const override;
    using Converter::GetBufferLength;
    // Decodes while units fit and bytes remain; a sequence cut off by the end
    // of the input reads as U+FFFD and ends the input.
    int Convert(Char* target, std::size_t capacity, const char* source,
                std::size_t length) override;
    // Appends the decoded units; returns the string's length afterwards.
    int Convert(String& target, const char* source, std::size_t length) override;
    // The capacity must give four bytes per unit (GetBufferLength).
    int Convert(char* target, std::size_t capacity, const Char* source, std::size_t count) override;
    using Converter::Convert;
};

}  // namespace Processor
