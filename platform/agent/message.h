// The agent's messages: typed values stored under numeric tags.
//
// A message is an ordered list of values; each value has a tag, one of five
// types (32-bit integer, 64-bit integer, text, bytes, empty marker) and its
// content. Several values may share a tag (a list); a reader takes the first
// value under the tag. Every reader answers 0 when the first value under the
// tag has the reader's type and then fills its target, and non-zero otherwise,
// leaving the target unchanged. Two integer settings travel with each message
// (their meaning belongs to whoever sends it).
//
// A message is used by one thread at a time. The wire form is in
// platform/agent/message_codec.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QXL {

class QXLMessageIterator;

enum class QXLValueType : std::uint8_t {
    Int32 = 'i',
    Int64 = 'l',
    Text = 's',
    Bytes = 'b',
    Empty = 'e',
};

class QXLMessage {
  public:
    struct Value {
        int tag = 0;
        QXLValueType type = QXLValueType::Empty;
        std::int64_t number = 0;  // Int32 and Int64
        std::string bytes;        // Text and Bytes
    };

    QXLMessage() = default;
    QXLMessage(const QXLMessage&) = default;
    QXLMessage& operator=(const QXLMessage&) = default;

    // The two settings (index 0 or 1); 0 in a new message.
    int setting(unsigned index) const noexcept { return settings_[index & 1u]; }
    void setSetting(unsigned index, int value) noexcept { settings_[index & 1u] = value; }

    // An iterator at the top level of this message, owned by the caller; it
    // must not outlive the message.
    QXLMessageIterator* getIterator();

    // A printable text of the settings and every value (bytes in hexadecimal,
    // long contents cut), allocated with malloc: release it with free. Null
    // when memory runs out.
    char* dump() const;

    const std::vector<Value>& values() const noexcept { return values_; }
    std::vector<Value>& values() noexcept { return values_; }

  private:
    int settings_[2] = {0, 0};
    std::vector<Value> values_;
};

// Deletes a held message (or any object) at the end of its scope.
template <class T>
using auto_destroy = std::unique_ptr<T>;

class QXLMsgFactory {
  public:
    // An empty message, owned by the caller.
    static QXLMessage* createNew();
};

class QXLMessageIterator {
  public:
    explicit QXLMessageIterator(QXLMessage& message) noexcept : message_(&message) {}

    // 0 when any value is stored under the tag.
    int findValue(int tag) const;
    int putEmptyValue(int tag);

    int getValue(int& value, int tag) const;
    int getValue(long long& value, int tag) const;
    int getValue(std::string& value, int tag) const;
    int putValue(int value, int tag);
    int putValue(long long value, int tag);
    int putValue(const std::string& value, int tag);

    // Bytes of any content.
    int getValueBase64(std::string& value, int tag) const;
    int putValueBase64(const void* data, unsigned size, int tag);
    int putValueBase64(const std::string& value, int tag);
    // The same without a copy, for file data of megabytes: the bytes move in,
    // or are read where the message keeps them (null when the tag holds no
    // bytes; valid until the message changes).
    int putValueBase64(std::string&& value, int tag);
    const std::string* peekValueBase64(int tag) const;

    // Every text stored under the tag, in order (a list).
    std::vector<std::string> getValues(int tag) const;

  private:
    const QXLMessage::Value* first(int tag) const;

    QXLMessage* message_;
};

}  // namespace QXL
