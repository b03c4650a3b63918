// One byte per unit, without a code page: the low 8 bits of each unit out
// (U+0141 becomes 0x41), each byte zero-extended in. Never for file names.
#pragma once

#include "processor/convert/converter.h"

namespace Processor {

class ConverterFast : public Converter {
  public:
    int GetBufferLength(const Char* text, std::size_t count) const override;
    using Converter::GetBufferLength;
    // Copies min(length, capacity) bytes.
    int Convert(Char* target, std::size_t capacity, const char* source,
                std::size_t length) override;
    // Appends one unit per byte; returns the number of bytes.
    int Convert(String& target, const char* source, std::size_t length) override;
    // Copies min(count, capacity) units.
    int Convert(char* target, std::size_t capacity, const Char* source, std::size_t count) override;
    using Converter::Convert;
};

}  // namespace Processor
