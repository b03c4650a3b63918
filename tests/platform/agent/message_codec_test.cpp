// Messages and their frames: every value type round trips, readers answer by
// type, and malformed payloads and frames are refused before they cost
// memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/agent/message.h"
#include "platform/agent/message_codec.h"
#include "platform/agent/message_wire.h"

namespace {

using QXL::QXLMessage;
using QXL::QXLMessageIterator;

// The malformed payload test patches fixed offsets in this message's encoding and expects the
// first value to be a text, so keep "open" in front when adding values. Tag 3004 appears twice on
// purpose, to show that repeated tags are kept in order.
QXLMessage Sample() {
    QXLMessage message;
    message.setSetting(0, 0);
    message.setSetting(1, 2);
    QXLMessageIterator values(message);
    values.putValue(std::string("open"), 1770);
    values.putValue(-1, 1010);
    values.putValue(-5ll, 1087);
    // The explicit length of 4 is needed: built from the literal alone, the string would stop at
    // the NUL and hold only "a".
    values.putValueBase64(std::string("a\0b\xff", 4), 1307);
    values.putEmptyValue(1008);
    values.putValue(std::string("first"), 3004);
    values.putValue(std::string("second"), 3004);
    return message;
}

std::string Frame(const QXLMessage& message) {
    std::string frame, why;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(QXL::encodeFrame(message, frame, why)) << why;
    return frame;
}

TEST(MessageCodecTest, RoundTripAndReaders) {
    const std::string frame = Frame(Sample());
    std::uint32_t length = 0;
    std::string why;
    ASSERT_TRUE(QXL::decodeFrameLength(reinterpret_cast<const unsigned char*>(frame.data()), length,
                                       why));
    // The length prefix takes 4 bytes and does not count itself, so the payload starts at offset
    // 4.
    ASSERT_EQ(length, frame.size() - 4);
    QXLMessage read;
    ASSERT_TRUE(QXL::decodePayload(frame.data() + 4, length, read, why)) << why;
    // Encoding the decoded message again and comparing bytes covers all its settings and values at
    // once, including those not read one by one below.
    EXPECT_EQ(Frame(read), frame);
    EXPECT_EQ(read.setting(1), 2);

    QXLMessageIterator values(read);
    std::string text, bytes;
    int number = 0;
    long long wide = 0;
    EXPECT_EQ(values.getValue(text, 1770), 0);
    EXPECT_EQ(text, "open");
    EXPECT_EQ(values.getValue(number, 1010), 0);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(values.getValue(wide, 1087), 0);
    EXPECT_EQ(wide, -5);
    EXPECT_EQ(values.getValueBase64(bytes, 1307), 0);
    EXPECT_EQ(bytes, std::string("a\0b\xff", 4));
    EXPECT_EQ(values.findValue(1008), 0);
    EXPECT_EQ(values.getValues(3004), (std::vector<std::string>{"first", "second"}));
    // A reader of another type, or of a missing tag, answers non-zero and
    // leaves its target as it was.
    number = 77;
    // Tag 1087 holds -5 as a long long. The number would fit an int, but the reader goes by the
    // stored type and refuses.
    EXPECT_NE(values.getValue(number, 1087), 0);
    EXPECT_NE(values.getValue(number, 9999), 0);
    EXPECT_EQ(number, 77);
    EXPECT_NE(values.getValueBase64(bytes, 1770), 0);
    EXPECT_NE(values.findValue(1396), 0);
}

TEST(MessageCodecTest, MalformedPayloadsAreRefused) {
    const std::string payload = Frame(Sample()).substr(4);
    // Overwrites bytes in place, so the payload keeps its size and only the chosen field is wrong.
    auto with = [&](std::size_t at, const std::string& bytes) {
        std::string changed = payload;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    struct Case {
        const char* name;
        std::string payload;
    };
    // The offsets used are 0 for the format, 9 for the value count, 17 for the first value's type
    // and 18 for its text length. Numbers are little-endian: "\x01\x10\x00\x00" is 0x1001, or 4097
    // values.
    const Case cases[] = {
        {.name = "empty", .payload = ""},
        {.name = "unknown format", .payload = with(0, "\x07")},
        {.name = "more values than bytes", .payload = with(9, std::string("\xff\x00\x00\x00", 4))},
        {.name = "above the value limit", .payload = with(9, std::string("\x01\x10\x00\x00", 4))},
        {.name = "unknown type", .payload = with(17, "z")},
        {.name = "text longer than the payload", .payload = with(18, std::string("\xff\xff\xff\x7f", 4))},
        {.name = "cut inside a value", .payload = payload.substr(0, payload.size() - 3)},
        {.name = "bytes after the last value", .payload = payload + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXLMessage read;
        std::string why;
        EXPECT_FALSE(QXL::decodePayload(c.payload.data(), c.payload.size(), read, why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(read.values().empty());
    }
}

TEST(MessageCodecTest, FrameLimit) {
    unsigned char header[4];
    const std::uint32_t above = QXL::wire::kMaxFramePayload + 1;
    std::memcpy(header, &above, 4);  // little-endian host
    std::uint32_t length = 0;
    std::string why;
    EXPECT_FALSE(QXL::decodeFrameLength(header, length, why));
    // The encoder refuses what a peer would refuse.
    QXLMessage big;
    // The value alone is as large as the whole payload may be, so the bytes around it push the
    // message over the limit.
    QXLMessageIterator(big).putValueBase64(std::string(QXL::wire::kMaxFramePayload, 'x'), 1307);
    std::string frame;
    EXPECT_FALSE(QXL::encodeFrame(big, frame, why));
    EXPECT_TRUE(frame.empty());
    QXLMessage fits;
    QXLMessageIterator(fits).putValueBase64(std::string(0xF00000, 'x'), 1307);
    EXPECT_TRUE(QXL::encodeFrame(fits, frame, why)) << why;
}

}  // namespace
