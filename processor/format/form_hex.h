// Plain digits written by the engine itself: hexadecimal (upper-case, no
// prefix) or decimal without grouping. Takes TLong and TLong64 only; other
// kinds give an empty text.
#pragma once

#include "processor/format/form_icu.h"

namespace Processor {

class NumberFormatHEX : public NumberFormat {
  public:
    explicit NumberFormatHEX(int radix) : radix_(radix) {}

    // Replaces `out` by the digits; returns their number.
    int Format(String& out, const Variant& value, int minimumDigits) override;
    // Writes the digits, padded with "0" to minimumDigits, at the start of the
    // buffer, without a terminating 0; a value wider than the buffer loses its
    // leading digits. Hexadecimal shows a negative value as its 64-bit two's
    // complement; decimal shows it with a minus sign. Returns the characters
    // written.
    int Format(Char* buffer, std::size_t capacity, const Variant& value,
               int minimumDigits) override;
    // Every character must lie between "+" and "z" (else 0, position at the
    // first other character); then read as C's strtol reads in the radix.
    double UnFormat(const String& text, int* position) override;
    void SetMaximumFractionDigits(int) {}

  private:
    int radix_;
};

}  // namespace Processor
