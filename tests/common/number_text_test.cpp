/*
 * Tests conversion of unsigned numbers to decimal and hexadecimal text and back. The number's type
 * sets the field width, and flag bits choose layout and decoration. Parsing reports success
 * separately from the value, which is written on failure too.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(NumberToTextTest, FieldWidthsAndFlags) {
    char out[32];
    // An 8-bit number has a field of 3, the length of 255, and a 16-bit number one of 5. Flags
    // 0x05 align right in that field, while 0x04 alone writes just the digits.
    Common::NumberToText(out, std::uint8_t{7}, 0x05);
    EXPECT_STREQ(out, "  7");
    Common::NumberToText(out, std::uint8_t{7}, 0x04);
    EXPECT_STREQ(out, "7");
    Common::NumberToText(out, std::uint32_t{0}, 0x04);
    EXPECT_STREQ(out, "0");
    Common::NumberToText(out, std::uint16_t{42}, 0x02);  // left-aligned in a field of spaces
    // Compared by length, so the check does not depend on a terminator after the field.
    EXPECT_EQ(std::string(out, 5), "42   ");
    Common::NumberToText(out, UINT64_MAX, 0x04);
    EXPECT_STREQ(out, "18446744073709551615");

    char16_t wide[8];
    Common::NumberToText(wide, std::uint16_t{305}, 0x05);
    EXPECT_EQ(std::u16string(wide), u"  305");
}

TEST(HexNumberToTextTest, PrefixSuffixAndCase) {
    struct Case {
        unsigned char flags;
        const char* expected;
    };
    // In these flags 0x20 adds the prefix, 0x40 the suffix, and 0x10 makes their letter upper
    // case. The suffix without the prefix also brings a leading 0.
    const Case cases[] = {{0x24, "0x1F"},  {0x44, "01Fh"}, {0x54, "01FH"},
                          {0x64, "0x1Fh"}, {0x34, "0X1F"}, {0x04, "1F"}};
    for (const Case& c : cases) {
        char out[16];
        Common::HexNumberToText(out, std::uint8_t{31}, c.flags);
        EXPECT_STREQ(out, c.expected) << std::hex << int(c.flags);
    }
    char out[16];
    // Hex digits are padded with zeros to the width of the type, 8 for 32 bits.
    Common::HexNumberToText(out, std::uint32_t{0x40002}, 0x04);
    EXPECT_STREQ(out, "00040002");
}

TEST(TextToNumberTest, LenientParsingTable) {
    struct Case {
        const char* text;
        unsigned char base;
        bool ok;
        unsigned long long value;
    };
    // On failure value holds what was read before the offending character, such as
    // 1844674407370955161 when the twentieth digit would overflow. The 0x and h forms are taken in
    // base 10, but not both at once; in base 16 the x stops the parse at 0.
    const Case cases[] = {
        {.text = "  42  ", .base = 10, .ok = true, .value = 42},
        {.text = "0x1F", .base = 10, .ok = true, .value = 31},
        {.text = "1Fh", .base = 10, .ok = true, .value = 31},
        {.text = "1fH  ", .base = 10, .ok = true, .value = 31},
        {.text = "0x1Fh", .base = 10, .ok = false, .value = 31},
        {.text = "4 2", .base = 10, .ok = false, .value = 4},
        {.text = "18446744073709551615", .base = 10, .ok = true, .value = 18446744073709551615ull},
        {.text = "18446744073709551616", .base = 10, .ok = false, .value = 1844674407370955161ull},
        {.text = "", .base = 10, .ok = false, .value = 0},
        {.text = "   ", .base = 10, .ok = false, .value = 0},
        {.text = "0x", .base = 10, .ok = false, .value = 0},
        {.text = "1x2", .base = 10, .ok = false, .value = 1},
        {.text = "12a", .base = 10, .ok = false, .value = 12},
        {.text = "-1", .base = 10, .ok = false, .value = 0},
        {.text = "ff", .base = 16, .ok = true, .value = 255},
        {.text = "0x10", .base = 16, .ok = false, .value = 0},
        {.text = "777", .base = 8, .ok = true, .value = 511},
        {.text = "8", .base = 8, .ok = false, .value = 0},
        {.text = "z", .base = 36, .ok = true, .value = 35},
    };
    for (const Case& c : cases) {
        // Starts at 99, a result no case expects, so a call that leaves value alone is caught.
        unsigned long long value = 99;
        EXPECT_EQ(Common::TextToNumber(value, c.text, c.base), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        // Widens character by character, which is enough for these ASCII texts; only the success
        // flag is checked for the wide form.
        std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(Common::TextToNumber(value, wide.c_str(), c.base), c.ok) << c.text;
    }
}
