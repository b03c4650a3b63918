/*
 * Stores typed values in a message's list and reads them back by tag. The iterator holds a pointer
 * to its message, so several iterators over one message see the same values. Puts append and never
 * replace, while single-value readers go through first, which settles on the earliest value under
 * the tag before the type is checked. dump walks the same list to build a printable text.
 */
#include "platform/agent/message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace QXL {

QXLMessage* QXLMsgFactory::createNew() {
    return new QXLMessage();
}

QXLMessageIterator* QXLMessage::getIterator() {
    return new QXLMessageIterator(*this);
}

namespace {

// At most this many bytes of a text or bytes value are shown by dump().
constexpr std::size_t kDumpShown = 64;

// Quotes and backslashes get a backslash, and bytes outside printable ASCII become hex escapes, so
// a line feed shows as \x0a. The dots of a cut text follow the closing quote, which tells them
// from dots in the text itself.
void AppendEscaped(std::string& out, const std::string& text) {
    const std::size_t shown = text.size() < kDumpShown ? text.size() : kDumpShown;
    out += '"';
    for (std::size_t i = 0; i < shown; ++i) {
        // Unsigned, because a negative char would be widened with its sign and print as more than
        // two hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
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
    out += '"';
    if (shown < text.size())
        out += "...";
}

void AppendHex(std::string& out, const std::string& bytes) {
    const std::size_t shown = bytes.size() < kDumpShown ? bytes.size() : kDumpShown;
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // High half first: byte 0xAF gives index 10, 'a', then 15, 'f'.
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    if (shown < bytes.size())
        out += "...";
}

}  // namespace

// Values follow the settings in list order, each as tag, type letter and content: a new message
// given the int 5 under tag 7 dumps as "settings 0,0 7=i:5".
char* QXLMessage::dump() const {
    std::string text = "settings " + std::to_string(settings_[0]) + "," +
                       std::to_string(settings_[1]);
    for (const Value& value : values_) {
        text += ' ';
        text += std::to_string(value.tag);
        switch (value.type) {
            case QXLValueType::Int32:
                text += "=i:" + std::to_string(value.number);
                break;
            case QXLValueType::Int64:
                text += "=l:" + std::to_string(value.number);
                break;
            case QXLValueType::Text:
                text += "=s:";
                AppendEscaped(text, value.bytes);
                break;
            case QXLValueType::Bytes:
                text += "=x:";
                AppendHex(text, value.bytes);
                // The full size, so a cut value still shows its real length: 100 bytes print 128
                // digits, dots and (100).
                text += "(" + std::to_string(value.bytes.size()) + ")";
                break;
            case QXLValueType::Empty:
                text += "=e:";
                break;
        }
    }
    // Uses malloc because the caller releases the text with free; the extra byte holds the
    // terminator.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Scans from the front and ignores the type, so an earlier value hides later ones under its tag:
// after an Int32 and then a Text under tag 7, the text reader answers 1. The pointer leads into
// the vector and a later put may invalidate it.
const QXLMessage::Value* QXLMessageIterator::first(int tag) const {
    for (const QXLMessage::Value& value : message_->values()) {
        if (value.tag == tag)
            return &value;
    }
    return nullptr;
}

// Any type counts, the empty marker included, so 0 here does not promise that a typed reader will
// succeed.
int QXLMessageIterator::findValue(int tag) const {
    return first(tag) != nullptr ? 0 : 1;
}

int QXLMessageIterator::putEmptyValue(int tag) {
    message_->values().push_back({tag, QXLValueType::Empty, 0, {}});
    return 0;
}

// The type must match exactly: a value put as long long is not read as int, even when it would
// fit.
int QXLMessageIterator::getValue(int& value, int tag) const {
    const QXLMessage::Value* found = first(tag);
    if (found == nullptr || found->type != QXLValueType::Int32)
        return 1;
    value = static_cast<int>(found->number);
    return 0;
}

int QXLMessageIterator::getValue(long long& value, int tag) const {
    const QXLMessage::Value* found = first(tag);
    if (found == nullptr || found->type != QXLValueType::Int64)
        return 1;
    value = found->number;
    return 0;
}

int QXLMessageIterator::getValue(std::string& value, int tag) const {
    const QXLMessage::Value* found = first(tag);
    if (found == nullptr || found->type != QXLValueType::Text)
        return 1;
    value = found->bytes;
    return 0;
}

// The overload chosen by the argument's type fixes the stored type, and so which reader finds the
// value again.
int QXLMessageIterator::putValue(int value, int tag) {
    message_->values().push_back({tag, QXLValueType::Int32, value, {}});
    return 0;
}

int QXLMessageIterator::putValue(long long value, int tag) {
    message_->values().push_back({tag, QXLValueType::Int64, value, {}});
    return 0;
}

int QXLMessageIterator::putValue(const std::string& value, int tag) {
    message_->values().push_back({tag, QXLValueType::Text, 0, value});
    return 0;
}

// The bytes are copied out as stored; no base64 coding takes place here.
int QXLMessageIterator::getValueBase64(std::string& value, int tag) const {
    const QXLMessage::Value* found = first(tag);
    if (found == nullptr || found->type != QXLValueType::Bytes)
        return 1;
    value = found->bytes;
    return 0;
}

int QXLMessageIterator::putValueBase64(const void* data, unsigned size, int tag) {
    std::string bytes;
    // With size 0 the data pointer is not used, so it may be null; an empty Bytes value is still
    // stored.
    if (size != 0)
        bytes.assign(static_cast<const char*>(data), size);
    message_->values().push_back({tag, QXLValueType::Bytes, 0, std::move(bytes)});
    return 0;
}

int QXLMessageIterator::putValueBase64(const std::string& value, int tag) {
    message_->values().push_back({tag, QXLValueType::Bytes, 0, value});
    return 0;
}

int QXLMessageIterator::putValueBase64(std::string&& value, int tag) {
    message_->values().push_back({tag, QXLValueType::Bytes, 0, std::move(value)});
    return 0;
}

// Points at the stored string itself, so a put that makes the vector grow can leave it dangling.
const std::string* QXLMessageIterator::peekValueBase64(int tag) const {
    const QXLMessage::Value* found = first(tag);
    return found != nullptr && found->type == QXLValueType::Bytes ? &found->bytes : nullptr;
}

// Unlike the single readers, this looks past values of other types under the tag; with no text
// there, the list is empty.
std::vector<std::string> QXLMessageIterator::getValues(int tag) const {
    std::vector<std::string> out;
    for (const QXLMessage::Value& value : message_->values()) {
        if (value.tag == tag && value.type == QXLValueType::Text)
            out.push_back(value.bytes);
    }
    return out;
}

}  // namespace QXL
