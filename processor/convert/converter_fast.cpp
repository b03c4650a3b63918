/*
 * Copies text one byte per unit in both directions, with no state and no failure result; a buffer
 * that is too small just cuts the text short.
 */
#include "processor/convert/converter_fast.h"

#include <algorithm>
#include <climits>

namespace Processor {


int ConverterFast::GetBufferLength(const Char*, std::size_t count) const {
    return ClampedInt(count);
}

int ConverterFast::Convert(Char* target, std::size_t capacity, const char* source,
                           std::size_t length) {
    const std::size_t n = std::min(length, capacity);
    // The cast to unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9
    // where char is signed.
    for (std::size_t i = 0; i < n; ++i)
        target[i] = static_cast<unsigned char>(source[i]);
    return ClampedInt(n);
}

int ConverterFast::Convert(String& target, const char* source, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        target.append(static_cast<Char>(static_cast<unsigned char>(source[i])));
    // Counts the bytes appended, not the string's total length.
    return ClampedInt(length);
}

int ConverterFast::Convert(char* target, std::size_t capacity, const Char* source,
                           std::size_t count) {
    const std::size_t n = std::min(count, capacity);
    for (std::size_t i = 0; i < n; ++i)
        target[i] = static_cast<char>(source[i] & 0xFF);
    return ClampedInt(n);
}

}  // namespace Processor
