// The engine's text value: UTF-16 code units on ICU's UnicodeString, so that
// every ICU facility (converters, formats, break iterators) works on it
// directly. Lengths and positions count code units.
//
// 8-bit literals and identifiers enter as invariant characters: each byte
// becomes the unit of the same value, whatever the process locale. Real code
// pages go through the converters instead.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Processor {

using Char = char16_t;  // one UTF-16 code unit

class String : public icu::UnicodeString {
  public:
    String() = default;
    String(const String&) = default;
    String(String&&) noexcept = default;
    String(const icu::UnicodeString& other) : icu::UnicodeString(other) {}
    // A text that ends with a zero unit.
    String(const Char* text) : icu::UnicodeString(text) {}
    // Exactly `length` units; -1 means up to the zero unit.
    String(const Char* text, int length) : icu::UnicodeString(text, length) {}
    explicit String(Char unit) : icu::UnicodeString(unit) {}
    String(std::u16string_view text)
        : icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())) {}
    // Invariant conversion, byte value = unit value; null gives an empty string.
    String(const char* text);
    String(const char* text, unsigned long length);
    ~String() = default;

    String& operator=(const String&) = default;
    String& operator=(String&&) noexcept = default;

    // The text with a terminating zero unit; valid until the string changes.
    const Char* c_str() const { return const_cast<String*>(this)->getTerminatedBuffer(); }
    // The units, not necessarily terminated; use with length().
    const Char* data() const { return getBuffer(); }
    std::u16string_view view() const { return {getBuffer(), static_cast<std::size_t>(length())}; }

    // Converts into the named code page (null: ICU's default converter, "":
    // invariant characters). Returns the length of the whole converted text in
    // bytes, even when it did not fit; a terminator is written when there is room.
    int extract(char* target, int capacity, const char* codepage) const {
        return icu::UnicodeString::extract(0, length(), target, static_cast<uint32_t>(capacity),
                                           codepage);
    }
    using icu::UnicodeString::extract;

    bool empty() const { return isEmpty(); }
    void clear() { remove(); }

    bool operator==(const String& other) const { return icu::UnicodeString::operator==(other); }
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator==(const Char* text) const { return *this == String(text); }
};

// Width-only copies between 8-bit and UTF-16 text, without a code page:
// narrowing keeps each unit's low byte (a unit above 0xFF becomes an unrelated
// byte), widening zero-extends each byte. Never use them for file names.

// Copies min(length, capacity - 1) characters and a terminator; nothing when
// capacity <= 0.
template <class Target, class Source>
void convert_fast(Target* buffer, int capacity, const Source* text, int length) {
    if (capacity <= 0)
        return;
    const int count = length < capacity - 1 ? length : capacity - 1;
    for (int i = 0; i < count; ++i) {
        if constexpr (sizeof(Target) < sizeof(Source)) {
            buffer[i] = static_cast<Target>(text[i] & 0xFF);
        } else {
            buffer[i] = static_cast<Target>(static_cast<unsigned char>(text[i]));
        }
    }
    buffer[count] = Target{};
}

// A new array (the caller frees it with delete[]); null for a null text.
template <class Target, class Source>
void convert_fast(Target*& buffer, const Source* text, int length) {
    if (text == nullptr) {
        buffer = nullptr;
        return;
    }
    buffer = new Target[static_cast<std::size_t>(length) + 1];
    convert_fast(buffer, length + 1, text, length);
}

template <class Target, class Source>
void convert_fast(Target*& buffer, const Source* text) {
    int length = 0;
    if (text != nullptr)
        length = static_cast<int>(std::char_traits<Source>::length(text));
    convert_fast(buffer, text, length);
}

// A scoped copy of a text in the other character width.
template <class Target, class Source>
class printf_buffer {
  public:
    explicit printf_buffer(const Source* text) { convert_fast(buffer_, text); }
    printf_buffer(const Source* text, int length) { convert_fast(buffer_, text, length); }
    printf_buffer(const printf_buffer&) = delete;
    printf_buffer& operator=(const printf_buffer&) = delete;
    ~printf_buffer() { delete[] buffer_; }

    operator const Target*() const { return buffer_; }

  private:
    Target* buffer_ = nullptr;
};

}  // namespace Processor
