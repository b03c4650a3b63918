/*
 * Converts text between UTF-16 and UTF-8 through ICU, and between the bridge's strings and the
 * engine's. Both encoders call ICU twice, first to learn the byte count and then to fill a buffer
 * of just that size. The pointer-based helpers stop at the first zero unit, while toUTF8 and
 * fromUTF8 work on the whole length.
 */
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

const char QXLUTF8EncodingStr[] = "utf-8";

void unicodeToUTF8(const icu::UnicodeString& text, std::vector<char>& out) {
    QXA_LOGGER("void QXA::Jqr91::unicodeToUTF8(const icu::UnicodeString&, std::vector<char>&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::unicodeToUTF8(const icu::UnicodeString&, std::vector<char>&)");
    // With no buffer and a capacity of 0, extract only returns the bytes needed: one "é" gives 2.
    const int32_t size = text.extract(0, text.length(), nullptr, 0, QXLUTF8EncodingStr);
    if (size <= 0) {
        out.assign(1, '\0');
        return;
    }
    out.assign(static_cast<std::size_t>(size), '\0');
    text.extract(0, text.length(), out.data(), static_cast<uint32_t>(size), QXLUTF8EncodingStr);
    // The buffer has no room for ICU's own terminator, so one is added here; text that already
    // ends in a zero unit gets no second zero.
    if (out.back() != '\0')
        out.push_back('\0');
}

std::string toUTF8(const std::u16string& text) {
    const icu::UnicodeString wide(text.data(), static_cast<int32_t>(text.size()));
    const int32_t size = wide.extract(0, wide.length(), nullptr, 0, QXLUTF8EncodingStr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    wide.extract(0, wide.length(), out.data(), static_cast<uint32_t>(size), QXLUTF8EncodingStr);
    return out;
}

std::u16string fromUTF8(const std::string& text) {
    const icu::UnicodeString wide(text.data(), static_cast<int32_t>(text.size()),
                                  QXLUTF8EncodingStr);
    // A failed conversion looks the same to the caller as empty input.
    if (wide.isBogus())
        return {};
    return std::u16string(wide.getBuffer(), static_cast<std::size_t>(wide.length()));
}

std::u16string utf16FromPointer(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string utf16UpToZero(const std::u16string& text) {
    return utf16FromPointer(text.c_str());
}

std::u16string utf16FromEngine(const Processor::String& text) {
    return utf16FromPointer(text.c_str());
}

Processor::String engineFromUtf16(const std::u16string& text) {
    return Processor::String(text.c_str());
}

}  // namespace QXA::Jqr91
