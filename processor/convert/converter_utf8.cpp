/*
 * Converts between UTF-16 units and UTF-8 one unit at a time, without ICU and without state.
 * Reading goes through DecodeOne, which both reading overloads call until the input or the room
 * runs out. Writing handles surrogates like other units: 0xD83D becomes ED A0 BD, and DecodeOne
 * turns these bytes back into 0xD83D.
 */
#include "processor/convert/converter_utf8.h"

#include <climits>
#include <cstdint>

#include "common/assert.h"

namespace Processor {

namespace {

// Reads one sequence from bytes[at, length), advances `at` and returns its unit.
Char DecodeOne(const unsigned char* bytes, std::size_t length, std::size_t& at) {
    const unsigned char lead = bytes[at++];
    if (lead < 0xC0 || lead > 0xF4)
        return lead;  // ASCII, stray continuation bytes and F5..FF stand for themselves
    std::size_t more;
    std::uint32_t value;
    if (lead < 0xE0) {
        more = 1;
        // The mask strips the length marker from the lead byte. For C3 A9 this leaves 3, and the
        // loop below makes it 3 * 64 + 0x29 = 0xE9.
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        more = 2;
        value = lead & 0x0Fu;
    } else {
        more = 3;
        value = lead & 0x07u;
    }
    // E2 82 at the end of the input lacks one byte, so both bytes together give a single U+FFFD.
    if (length - at < more) {
        at = length;  // never read past the input
        return u'\uFFFD';
    }
    for (std::size_t i = 0; i < more; ++i)
        value = (value << 6) | (bytes[at++] & 0x3Fu);
    return static_cast<Char>(value & 0xFFFFu);
}

}  // namespace

int ConverterUTF8::GetBufferLength(const Char*, std::size_t count) const {
    // Four bytes per unit, though at most three are written, because the writing overload asserts
    // this ratio.
    return count > static_cast<std::size_t>(INT_MAX) / 4 ? INT_MAX : static_cast<int>(count * 4);
}

int ConverterUTF8::Convert(Char* target, std::size_t capacity, const char* source,
                           std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::size_t at = 0;
    std::size_t written = 0;
    // DecodeOne consumes at least one byte per call, so the loop ends and never yields more units
    // than bytes.
    while (at < length && written < capacity)
        target[written++] = DecodeOne(bytes, length, at);
    return ClampedInt(written);
}

int ConverterUTF8::Convert(String& target, const char* source, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::size_t at = 0;
    while (at < length)
        target.append(DecodeOne(bytes, length, at));
    // The string's whole length, including what it held before the call, unlike ConverterFast.
    return target.length();
}

int ConverterUTF8::Convert(char* target, std::size_t capacity, const Char* source,
                           std::size_t count) {
    // The loop checks for room once per unit and then writes up to three bytes; this ratio makes
    // one check enough. Testing for count 0 first avoids a division by zero.
    QVA_ASSERT(count == 0 || capacity / count >= 4);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count && written < capacity; ++i) {
        const Char u = source[i];
        // U+00E9 takes the second branch and gives C3 A9; U+20AC takes the third and gives E2 82
        // AC.
        if (u < 0x80) {
            target[written++] = static_cast<char>(u);
        } else if (u < 0x800) {
            target[written++] = static_cast<char>(0xC0 | (u >> 6));
            target[written++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            target[written++] = static_cast<char>(0xE0 | (u >> 12));
            target[written++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            target[written++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return ClampedInt(written);
}

}  // namespace Processor
