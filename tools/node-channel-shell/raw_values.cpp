/*
 * Turns values typed as text into message values, and bytes back into text that can be printed.
 * AddRawValue() reads the tag, picks the conversion by the type letter and puts the value into the
 * message only once the conversion has succeeded, so a refused text adds nothing. The helpers
 * share one pattern: they return false and leave the reason in why. Escape() goes the other way
 * and cannot fail.
 */
#include "raw_values.h"

#include <cstdio>
#include <cctype>
#include <cstring>

namespace channel_shell {

namespace {

// The cast matters because isxdigit is undefined for negative values, which bytes from 0x80 up are
// where char is signed.
bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool Unescape(const std::string& text, std::string& out, std::string& why) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        // The length test ensures that both digits exist before they are read. Adding 3 here and 1
        // in the loop header steps over the four characters of the escape.
        if (i + 3 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
            IsHex(text[i + 3])) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        why = "bad escape in " + text;
        return false;
    }
    return true;
}

// Two digits make one byte, so "0aff" gives 0x0A 0xFF. An empty text is valid and gives no bytes.
bool Hex(const std::string& text, std::string& out, std::string& why) {
    out.clear();
    if (text.size() % 2 != 0) {
        why = "odd number of hex digits: " + text;
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked before the conversion, because stoi itself would accept a sign
        // or a space, as in "+1".
        if (!IsHex(text[i]) || !IsHex(text[i + 1])) {
            why = "not hexadecimal: " + text;
            return false;
        }
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return true;
}

bool Number(const std::string& text, long long& out, std::string& why) {
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix decide: 0x10 is 16, 010 is octal and gives 8.
        out = std::stoll(text, &used, 0);
        if (used == text.size() && !text.empty())
            return true;
    } catch (const std::exception&) {
    }
    why = "not a number: " + text;
    return false;
}

}  // namespace

bool AddRawValue(const std::string& text, QXL::QXLMessage& message, std::string& why) {
    QXL::QXLMessageIterator values(message);
    const std::size_t equals = text.find('=');
    long long tag = 0;
    // Without '=' the search gives npos and substr returns the whole text, so "7" alone is read as
    // tag 7 and becomes an empty value below.
    if (!Number(text.substr(0, equals), tag, why))
        return false;
    if (equals == std::string::npos) {
        values.putEmptyValue(static_cast<int>(tag));
        return true;
    }
    const std::string rest = text.substr(equals + 1);
    if (rest.size() < 2 || rest[1] != ':') {
        why = "expected TAG=TYPE:VALUE, not " + text;
        return false;
    }
    const std::string value = rest.substr(2);
    std::string bytes;
    long long number = 0;
    switch (rest[0]) {
        case 'i':
            if (!Number(value, number, why))
                return false;
            // The number is parsed with 64 bits and then narrowed, so 0xFFFFFFFF is put as -1.
            values.putValue(static_cast<int>(number), static_cast<int>(tag));
            return true;
        case 'l':
            if (!Number(value, number, why))
                return false;
            values.putValue(number, static_cast<int>(tag));
            return true;
        case 's':
            if (!Unescape(value, bytes, why))
                return false;
            values.putValue(bytes, static_cast<int>(tag));
            return true;
        case 'x':
            if (!Hex(value, bytes, why))
                return false;
            values.putValueBase64(bytes, static_cast<int>(tag));
            return true;
        case 'u': {
            if (!Unescape(value, bytes, why))
                return false;
            std::u16string units;
            for (const unsigned char c : bytes)
                units += static_cast<char16_t>(c);
            // The length is in bytes and includes the terminating zero unit: "ab" is three units,
            // so 6 bytes.
            values.putValueBase64(units.c_str(),
                                  static_cast<unsigned>((units.size() + 1) * sizeof(char16_t)),
                                  static_cast<int>(tag));
            return true;
        }
        case 'e':
            values.putEmptyValue(static_cast<int>(tag));
            return true;
        default:
            why = "unknown value type in " + text;
            return false;
    }
}

// The limit counts bytes of the input, not characters of the output, where one byte can take four.
// Three dots mark a text that was cut.
std::string Escape(const std::string& bytes, std::size_t shown) {
    std::string out;
    const std::size_t count = shown < bytes.size() ? shown : bytes.size();
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    if (count < bytes.size())
        out += "...";
    return out;
}

}  // namespace channel_shell
