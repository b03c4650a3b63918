/*
 * Turns 16-byte ids into their 36-character text and back, and carries that text as a message
 * node's value. The writer goes through toString and the reader through fromString, so both place
 * the dashes by the same rule: before bytes 4, 6, 8 and 10. Bytes are taken in array order with no
 * swapping, which makes the two directions exact inverses.
 */
#include "platform/agent/records/guid.h"

#include "platform/agent/tree/message_tree.h"

namespace QXL {

const QXLEID QXLEID::EID_INVALID{};

bool QXLGUIDBase::isNull() const noexcept {
    for (std::uint8_t byte : bytes_)
        if (byte != 0)
            return false;
    return true;
}

std::string QXLGUIDBase::toString() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // High half first: byte 0x3f becomes "3f".
        text += kDigits[bytes_[i] >> 4];
        text += kDigits[bytes_[i] & 0xF];
    }
    return text;
}

namespace {

int GuidDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool QXLGUIDBase::fromString(const std::string& text) {
    // 32 digits and 4 dashes. Checking the exact length first keeps each index used below, text[at
    // + 1] included, inside the text.
    if (text.size() != 36)
        return false;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at] != '-')
                return false;
            ++at;
        }
        const int high = GuidDigit(text[at]), low = GuidDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        at += 2;
    }
    bytes_ = bytes;
    return true;
}

int QXLGUID::Writer::write(QXLTreeIterator& cursor, const QXLGUIDBase& value) const {
    return cursor.putValue(value.toString(), 0);
}

int QXLGUID::Reader::read(QXLTreeIterator& cursor, QXLGUIDBase& value) const {
    std::string text;
    if (cursor.getValue(text, 0) != 0)
        return -1;
    return value.fromString(text) ? 0 : -1;
}

}  // namespace QXL
