// The engine's printable text form: any UTF-16 text as plain printable
// characters, three per unit, taken from a private 64-character alphabet after
// each unit is mixed with a fixed table by its position. The form starts with
// the converter's type value, encoded like a unit at position 0.
//
// This is a scramble under a built-in table, not protection: texts in this
// form (passwords among them) are as good as clear text and must never be
// logged. Reading is as lenient as the form: a character outside the alphabet
// counts as 0 and there is no check value, so damaged input decodes to a
// wrong text rather than failing.
#pragma once

#include <array>
#include <cstdint>

#include "processor/convert/converter.h"

namespace Processor {

class ConverterEncode : public Converter {
  public:
    using Type = std::int32_t;
    static constexpr Type kDefaultType = 1;

    // The alphabet and the mixing table; stored texts depend on both, so they
    // never change.
    static const char CODES[65];
    static constexpr std::size_t kRandomCount = 4080;
    static const std::array<std::uint16_t, kRandomCount> RANDOMS;

    explicit ConverterEncode(Type type = kDefaultType);

    // count x 3 + 3: exactly what a whole text needs.
    int GetBufferLength(const Char* text, std::size_t count) const override;
    using Converter::GetBufferLength;
    // The units decoded after the type; 0 when the input does not start with
    // this converter's type. One or two bytes left over at the end are ignored.
    int Convert(Char* target, std::size_t capacity, const char* source,
                std::size_t length) override;
    // Appends the decoded units; returns how many were appended.
    int Convert(String& target, const char* source, std::size_t length) override;
    // 3 x (units encoded + 1) bytes, or 0 when not even the type fitted.
    int Convert(char* target, std::size_t capacity, const Char* source, std::size_t count) override;
    using Converter::Convert;

  private:
    // Decodes into sink(unit), at most capacity units; 0 for another type.
    template <class Sink>
    int Decode(const char* source, std::size_t length, std::size_t capacity, Sink sink) const;

    Type type_;
    std::array<unsigned char, 256> reverse_{};
};

}  // namespace Processor
