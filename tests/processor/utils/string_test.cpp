/*
 * Checks conversions between 8-bit and 16-bit text, extraction to UTF-8, and termination of the
 * buffers involved. The fast conversions only change the character width, so they do not replace
 * an encoding conversion.
 */
#include "processor/utils/string.h"

#include <gtest/gtest.h>

#include <cstring>

using Processor::String;

TEST(StringTest, EightBitTextEntersAsInvariantCharacters) {
    EXPECT_EQ(String("abc"), String(u"abc"));
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).empty());
    const String e("\xE9");
    ASSERT_EQ(e.length(), 1);
    EXPECT_EQ(e.charAt(0), u'\u00E9');
    EXPECT_EQ(String("ab\xFF", 2UL), String(u"ab"));
    EXPECT_EQ(String(u"xyz", 2), String(u"xy"));
    EXPECT_TRUE(String(u"abc") == u"abc");
    EXPECT_TRUE(String(u"abc") != String(u"abd"));
}

TEST(StringTest, ExtractReportsTheFullLengthEvenWhenItDoesNotFit) {
    const String text(u"a\u00FCb\u00DFc");  // 5 units, 7 bytes in UTF-8
    // Filled with x so that a zero byte would show: when the text does not fit, no terminator may
    // appear in these 3 bytes.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(text.extract(small, 3, "utf-8"), 7);
    EXPECT_EQ(std::memchr(small, 0, sizeof small), nullptr);

    char big[16];
    EXPECT_EQ(text.extract(big, sizeof big, "utf-8"), 7);
    // The literal is split because a hex escape would otherwise take the following b or c as a
    // further digit.
    EXPECT_STREQ(big,
                 "a\xC3\xBC"
                 "b\xC3\x9F"
                 "c");
}

TEST(StringTest, CStrIsTerminated) {
    String text(u"abc");
    text.append(u'd');
    EXPECT_EQ(std::u16string(text.c_str()), u"abcd");
    EXPECT_EQ(text.view(), u"abcd");
}

TEST(ConvertFastTest, ChangesWidthOnly) {
    char narrow[4];
    std::memset(narrow, 'x', sizeof narrow);
    // The capacity includes the terminator, so 4 leaves room for only 3 of the 10 characters.
    Processor::convert_fast(narrow, 4, u"abcdefghij", 10);
    EXPECT_STREQ(narrow, "abc");

    char untouched = 'x';
    // Capacity 0 has no room even for a terminator, so nothing may be written.
    Processor::convert_fast(&untouched, 0, u"abc", 3);
    EXPECT_EQ(untouched, 'x');

    EXPECT_STREQ((Processor::printf_buffer<char, char16_t>(u"\u0141")), "A");  // low byte kept
    EXPECT_EQ(static_cast<const char*>(Processor::printf_buffer<char, char16_t>(nullptr)), nullptr);

    Processor::printf_buffer<char16_t, char> wide("\xE9z");
    EXPECT_EQ(std::u16string(wide), u"\u00E9z");  // zero-extended, not sign-extended
    EXPECT_EQ(std::u16string(Processor::printf_buffer<char16_t, char>("abcdef", 3)), u"abc");
}
