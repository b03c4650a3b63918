// File names convert between the file system's bytes and UTF-16 without loss.
#include "file/unix/file_name_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "file/unix/file_name_encoding.h"

namespace {

using FileNames::FileNameCodec;

std::u16string Decode(FileNameCodec& codec, const std::string& native) {
    std::unique_ptr<char16_t[]> name(codec.FromNative(native.c_str()));
    return name != nullptr ? std::u16string(name.get()) : u"<null>";
}

std::string Encode(FileNameCodec& codec, const std::u16string& name) {
    std::unique_ptr<char[]> native(codec.ToNative(name.c_str()));
    return native != nullptr ? std::string(native.get()) : "<null>";
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

struct RoundTrip {
    std::string native;
    std::u16string name;
};

// Bytes that are not valid UTF-8 travel as U+F800 + byte; so do the bytes of a
// valid sequence that would decode to U+F880..U+F8FF.
const RoundTrip kRoundTrips[] = {
    {"plain.txt", u"plain.txt"},
    {"a\xE9"
     "b",
     u"a\uF8E9b"},
    {"\xC3\xA9", u"\u00E9"},
    {"\xC3", u"\uF8C3"},
    {"x\xC3", u"x\uF8C3"},
    {"\xEF\xA3\xA9", u"\uF8EF\uF8A3\uF8A9"},  // U+F8E9 stored as UTF-8
    {"\xEF\xA2\x80", u"\uF8EF\uF8A2\uF880"},  // U+F880
    {"\xEF\xA3\xBF", u"\uF8EF\uF8A3\uF8BF"},  // U+F8FF
    {"\xEF\xA1\xBF", u"\uF87F"},              // U+F87F lies outside the escape range
    {"\xEF\xA3", u"\uF8EF\uF8A3"},
    {"\xED\xA0\x80", u"\uF8ED\uF8A0\uF880"},  // an encoded surrogate
    {"\xC0\xAF", u"\uF8C0\uF8AF"},            // an overlong "/"
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"\xFF\xFE", u"\uF8FF\uF8FE"},
};

TEST(FileNameCodecTest, RoundTripsBeforeAndAfterTheConverterIsMade) {
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(Hex(trip.native));
        const char* encoding = "utf8";
        FileNameCodec codec(encoding);
        // Before: names of ASCII and escape units need no converter.
        EXPECT_EQ(Encode(codec, trip.name), trip.native);
        EXPECT_EQ(Decode(codec, trip.native), trip.name);
        EXPECT_TRUE(codec.ConverterMade());
        EXPECT_EQ(Encode(codec, trip.name), trip.native);
    }
}

TEST(FileNameCodecTest, EveryByteAndEveryPairOfBytesRoundTrips) {
    const char* encoding = "utf8";
    FileNameCodec codec(encoding);
    EXPECT_EQ(Decode(codec, ""), u"");
    EXPECT_EQ(Encode(codec, u""), "");
    for (int first = 1; first < 256; ++first) {
        const std::string single(1, static_cast<char>(first));
        ASSERT_EQ(Encode(codec, Decode(codec, single)), single) << Hex(single);
        for (int second = 1; second < 256; ++second) {
            const std::string pair = single + static_cast<char>(second);
            ASSERT_EQ(Encode(codec, Decode(codec, pair)), pair) << Hex(pair);
        }
    }
}

TEST(FileNameCodecTest, RandomByteStringsRoundTrip) {
    const char* encoding = "utf8";
    FileNameCodec codec(encoding);
    // Biased towards the bytes of multi-byte sequences and of the escape range.
    const unsigned char alphabet[] = {'a',  '/',  '.',  0x80, 0x9F, 0xA2, 0xA3, 0xA9, 0xBF,
                                      0xC2, 0xC3, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> any(1, 255);
    std::uniform_int_distribution<int> length(1, 16);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        for (int n = length(random); n > 0; --n) {
            bytes += static_cast<char>(i % 4 == 0 ? any(random) : alphabet[pick(random)]);
        }
        const std::u16string name = Decode(codec, bytes);
        ASSERT_EQ(Encode(codec, name), bytes) << Hex(bytes);
    }
}

TEST(FileNameCodecTest, NamesThatCannotBeEncoded) {
    const char* encoding = "utf8";
    FileNameCodec codec(encoding);
    EXPECT_EQ(codec.ToNative(nullptr), nullptr);
    EXPECT_EQ(codec.FromNative(nullptr), nullptr);
    EXPECT_EQ(Encode(codec, u"lone\xD800"), "<null>");
    EXPECT_EQ(Encode(codec, u"\xDC00x"), "<null>");
    // Escapes between characters the encoding writes itself.
    EXPECT_EQ(Encode(codec, u"\u00E9\uF8E9\u00E9"), "\xC3\xA9\xE9\xC3\xA9");
}

TEST(FileNameCodecTest, OtherEncodings) {
    const char* encoding = "iso-8859-1";
    FileNameCodec codec(encoding);
    EXPECT_EQ(Decode(codec, "\xE9t\xE9"), u"\u00E9t\u00E9");
    EXPECT_EQ(Encode(codec, u"\u00E9t\u00E9"), "\xE9t\xE9");
    EXPECT_EQ(Encode(codec, u"\uF8E9"), "\xE9");  // the escape becomes its byte
    EXPECT_EQ(Encode(codec, u"\u20AC"), "<null>");
}

// Names of ASCII bytes only: where the encoding gives those bytes another
// meaning (a stateful or EBCDIC one), they must go through the converter, also
// once it is made.
TEST(FileNameCodecTest, AsciiBytesDecodeAsTheEncodingReadsThem) {
    const struct {
        const char* encoding;
        std::string native;
        std::u16string name;
    } cases[] = {
        {.encoding = "utf8", .native = "plain-name_0.txt", .name = u"plain-name_0.txt"},
        {.encoding = "iso-8859-1", .native = "abc~", .name = u"abc~"},
        {.encoding = "ISO-2022-JP", .native = "\x1B$B$3\x1B(Bx", .name = u"\u3053x"},
        {.encoding = "ibm-037", .native = "A", .name = u"\u00A0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        FileNameCodec codec(c.encoding);
        for (int pass = 0; pass < 2; ++pass) {  // before and after the converter is made
            EXPECT_EQ(Decode(codec, c.native), c.name) << "pass " << pass;
        }
        EXPECT_TRUE(codec.ConverterMade());
    }
}

TEST(FileNameCodecDeathTest, UnknownEncodingAborts) {
    EXPECT_DEATH(
        {
            const char* encoding = "no-such-encoding";
            FileNameCodec codec(encoding);
            delete[] codec.FromNative("x");
        },
        "");
}

TEST(FileNameEncodingTest, ProcessWideConversion) {
    EXPECT_STREQ(FileNameEncoding, "utf8");
    const auto name = FileNameFromNative("d\xC3\xA9j\xE0");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name.get()), u"d\u00E9j\uF8E0");
    const auto native = FileNameToNative(name.get());
    ASSERT_NE(native, nullptr);
    EXPECT_STREQ(native.get(), "d\xC3\xA9j\xE0");
}

}  // namespace
