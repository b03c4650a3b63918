/*
 * Builds the built-in error records and reads their contents back. Each New fixes the payload size
 * before calling Create, since object and text share one block, and passes a null result on. The
 * text getters go by that size alone: 0 bytes means no text, while an empty text still holds its
 * terminator.
 */
#include "common/error_kinds.h"

#include <cstring>

namespace Common {

ErrorNoMessage* ErrorNoMessage::New(const LineTag& tag, unsigned code) noexcept {
    return Create(0, tag, code);
}

// Payload: the text with its NUL; none when there is no text.
ErrorAMessage* ErrorAMessage::New(const LineTag& tag, unsigned code, const char* text) noexcept {
    const std::size_t bytes = text != nullptr ? std::strlen(text) + 1 : 0;
    ErrorAMessage* record = Create(bytes, tag, code);
    if (record != nullptr && bytes != 0) {
        std::memcpy(record->Payload(), text, bytes);
    }
    return record;
}

void ErrorAMessage::GetText(std::u16string& out) const {
    out.clear();
    if (PayloadSize() == 0) {
        return;
    }
    const char* text = PayloadAs<char>();
    const std::size_t length = PayloadSize() - 1;
    out.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Plain char may be signed, so without the cast byte 0xE9 could become 0xFFE9 instead of
        // 0x00E9.
        out[i] = static_cast<unsigned char>(text[i]);
    }
}

// Payload: the units with their NUL; none when there is no text.
ErrorWMessage* ErrorWMessage::New(const LineTag& tag, unsigned code,
                                  const char16_t* text) noexcept {
    const std::size_t bytes =
        text != nullptr ? (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t) : 0;
    ErrorWMessage* record = Create(bytes, tag, code);
    if (record != nullptr && bytes != 0) {
        std::memcpy(record->Payload(), text, bytes);
    }
    return record;
}

void ErrorWMessage::GetText(std::u16string& out) const {
    if (PayloadSize() == 0) {
        out.clear();
        return;
    }
    // The size is in bytes and includes the NUL: "ab" takes 6, and 6 / 2 - 1 gives 2 units.
    out.assign(PayloadAs<char16_t>(), PayloadSize() / sizeof(char16_t) - 1);
}

PlatformError* PlatformError::New(const LineTag& tag, unsigned code, std::uint64_t value) noexcept {
    return Create(0, tag, code, value);
}

// An absent field and a stored 0 read alike; name must not be null.
std::uint64_t PlatformError::GetNumber(const char* name) const noexcept {
    return std::strcmp(name, "code") == 0 ? value_ : 0;
}

}  // namespace Common
