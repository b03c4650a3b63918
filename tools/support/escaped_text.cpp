/*
 * Copies printable UTF-8 unchanged and writes everything else as \xNN, so the result holds no
 * control characters or malformed sequences. Backslashes are doubled, which keeps a literal "\x41"
 * in the input distinct from an escape.
 */
#include "tools/support/escaped_text.h"

#include <cstdio>

namespace tools {

namespace {

// The length of the printable UTF-8 sequence at text[at], 0 when there is none.
std::size_t PrintableSequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F) {
        return lead == '\\' ? 0 : 1;
    }
    std::size_t length = 0;
    unsigned code = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates, values past the Unicode range and the control characters
    // 0x80 to 0x9F. E0 80 80 decodes to 0, below the 0x800 that three bytes require.
    const bool valid = code >= smallest[length] && code <= 0x10FFFF &&
                       !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code < 0xA0);
    return valid ? length : 0;
}

}  // namespace

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        if (const std::size_t length = PrintableSequence(bytes, at); length != 0) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        if (bytes[at] == '\\') {
            out += "\\\\";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[at]));
            out += hex;
        }
        // Moves on by one byte, so the rest of a refused sequence is examined afresh: C2 85
        // becomes \xC2\x85.
        ++at;
    }
    return out;
}

}  // namespace tools
