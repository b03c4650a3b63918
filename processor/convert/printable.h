// Texts in the engine's printable form (ConverterEncode) and back. The form
// is a reversible scramble, not protection: see converter_encode.h.
#pragma once

#include <cstddef>

#include "processor/utils/string.h"

namespace Processor {

// True when `out` now holds the printable form of `text`; an empty text gives
// false and leaves `out` unchanged.
[[nodiscard]] bool Encode(String& out, const String& text);
// True when the printable form `text` was decoded and its text appended to
// `out`; an empty text, or a form of another type, gives false.
[[nodiscard]] bool Decode(String& out, const String& text);

// Stands in for a secure encoding this system does not have: every operation
// writes nothing and returns 0.
class Secure {
  public:
    int EncodeBinary(unsigned char* out, unsigned long outSize, const unsigned char* in,
                     unsigned long inSize) const;
    int EncodeString(String& out, const String& in) const;
    int DecodeBinary(unsigned char* out, unsigned long outSize, const unsigned char* in,
                     unsigned long inSize) const;
    int DecodeString(String& out, const String& in) const;
};

}  // namespace Processor
