// Fixed-width decimal and hexadecimal number texts and a lenient number
// parser, for 8-bit and UTF-16 buffers alike.
#pragma once

#include <concepts>
#include <cstdint>

namespace Common {

namespace number_text {

// Field width in characters of a decimal number of each size.
template <class T>
constexpr int DecimalWidth() {
    if constexpr (sizeof(T) == 1)
        return 3;
    if constexpr (sizeof(T) == 2)
        return 5;
    if constexpr (sizeof(T) == 4)
        return 10;
    return 20;
}

constexpr unsigned char kLeadingSpaces = 0x01;  // leading zeros become spaces
constexpr unsigned char kFillField = 0x02;      // fill the whole field with spaces first
constexpr unsigned char kTerminate = 0x04;      // write a NUL after the last character
constexpr unsigned char kUpperCase = 0x10;      // "X" and "H" instead of "x" and "h"
constexpr unsigned char kPrefix0x = 0x20;       // "0x" before the digits
constexpr unsigned char kSuffixH = 0x40;        // "0" before and "h" after the digits

}  // namespace number_text

// Writes value as decimal digits from the start of out (see the flags above).
// Without 0x01 or 0x02 it takes only as many characters as it has digits.
template <class Char, std::unsigned_integral T>
void NumberToText(Char* out, T value, unsigned char flags) {
    using namespace number_text;
    constexpr int width = DecimalWidth<T>();
    if (flags & kFillField) {
        for (int i = 0; i < width; ++i)
            out[i] = Char(' ');
    }
    std::uint64_t power = 1;
    for (int i = 1; i < width; ++i)
        power *= 10;
    const std::uint64_t v = value;
    int pos = 0;
    bool started = false;
    for (; power >= 10; power /= 10) {
        const unsigned digit = static_cast<unsigned>(v / power % 10);
        if (!started && digit == 0) {
            if (flags & kLeadingSpaces)
                out[pos++] = Char(' ');
            continue;
        }
        started = true;
        out[pos++] = static_cast<Char>('0' + digit);
    }
    out[pos++] = static_cast<Char>('0' + v % 10);
    if (flags & kTerminate)
        out[pos] = Char(0);
}

// Writes exactly 2, 4 or 8 upper-case hexadecimal digits of an 8-, 16- or
// 32-bit value, with the optional prefix, suffix and NUL of the flags.
template <class Char, std::unsigned_integral T>
requires(sizeof(T) <= 4) void HexNumberToText(Char* out, T value, unsigned char flags) {
    using namespace number_text;
    int pos = 0;
    if (flags & (kPrefix0x | kSuffixH))
        out[pos++] = Char('0');
    if (flags & kPrefix0x)
        out[pos++] = Char((flags & kUpperCase) ? 'X' : 'x');
    for (int shift = static_cast<int>(sizeof(T)) * 8 - 4; shift >= 0; shift -= 4) {
        out[pos++] = static_cast<Char>("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    if (flags & kSuffixH)
        out[pos++] = Char((flags & kUpperCase) ? 'H' : 'h');
    if (flags & kTerminate)
        out[pos] = Char(0);
}

// Parses a NUL-terminated text as a number in base. Base 10 is the automatic
// mode: a trailing "h" makes it hexadecimal, and "0x" switches to hexadecimal.
// Leading and trailing spaces are allowed; anything else, an overflow of 64
// bits, or no digit after the last prefix gives false, with value holding
// what was read up to the failing character.
template <class Char>
bool TextToNumber(unsigned long long& value, const Char* text, unsigned char base) {
    value = 0;
    if (text == nullptr)
        return false;
    const bool automatic = base == 10;
    if (automatic) {
        const Char* last = nullptr;
        for (const Char* p = text; *p != Char(0); ++p) {
            if (*p != Char(' '))
                last = p;
        }
        if (last != nullptr && (*last == Char('h') || *last == Char('H')))
            base = 16;
    }
    const Char* p = text;
    while (*p == Char(' '))
        ++p;

    bool ended = false, suffix = false, prefix = false;
    unsigned digits = 0;
    for (; *p != Char(0); ++p) {
        const auto c = static_cast<std::uint32_t>(*p);
        if (c == ' ') {
            ended = true;
            continue;
        }
        if (ended || suffix || c < '0')
            return false;
        if (automatic && (c == 'h' || c == 'H')) {
            if (prefix)
                return false;
            suffix = true;
            continue;
        }
        if (automatic && (c == 'x' || c == 'X')) {
            if (digits == 0 || value != 0)
                return false;
            base = 16;
            prefix = true;
            digits = 0;
            continue;
        }
        unsigned digit;
        if (c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        if (digit >= base)
            return false;
        unsigned long long next;
        if (__builtin_mul_overflow(value, static_cast<unsigned long long>(base), &next) ||
            __builtin_add_overflow(next, static_cast<unsigned long long>(digit), &next)) {
            return false;
        }
        value = next;
        ++digits;
    }
    return digits > 0;
}

}  // namespace Common
