/*
 * Converts between UTF-16 units and UTF-8 in one pass over the input, with no state kept between
 * calls. The encoder picks the form by the size of the unit; the decoder tries the shortest form
 * first and moves on by at least one byte each round, so bad input cannot hold it up.
 */
#include "common/utf8.h"

namespace Common {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool ConvertToUtf8(std::string& out, const char16_t* text, std::size_t maxUnits) {
    out.clear();
    if (text == nullptr) {
        return true;
    }
    for (std::size_t i = 0; i < maxUnits && text[i] != u'\0'; ++i) {
        const unsigned unit = text[i];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // Five bits, then six: 0x00E9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Four bits, then six and six: 0x20AC becomes 0xE2 0x82 0xAC.
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return true;
}

bool ConvertFromUtf8(std::u16string& out, const char* text, std::size_t maxBytes) {
    out.clear();
    if (text == nullptr) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool valid = true;
    std::size_t i = 0;
    while (i < maxBytes && bytes[i] != 0) {
        const unsigned lead = bytes[i];
        const std::size_t left = maxBytes - i;  // bytes within the limit, lead included
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            i += 1;
            continue;
        }
        // A continuation byte is never NUL, so these checks stop at the terminator.
        if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && IsContinuation(bytes[i + 1])) {
            // Leads 0xC0 and 0xC1 are not accepted above, since they could only spell values below
            // 0x80, which have a one-byte form.
            out += static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        // After 0xE0 the second byte must be at least 0xA0, which shuts out overlong forms: the
        // smallest accepted, 0xE0 0xA0 0x80, is 0x800.
        if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && IsContinuation(bytes[i + 1]) &&
            IsContinuation(bytes[i + 2]) && (lead != 0xE0 || bytes[i + 1] >= 0xA0)) {
            out += static_cast<char16_t>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                         (bytes[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        out += u'?';
        valid = false;
        // Only the lead is skipped, so a good byte behind a broken form is kept: 0xC3 0x41 gives
        // "?A". A four-byte form gives four question marks.
        i += 1;
    }
    return valid;
}

}  // namespace Common
