#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(Utf8Test, EncodesEachUnitInOneToThreeBytes) {
    struct Case {
        std::u16string text;
        std::size_t maxUnits;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", SIZE_MAX, ""},
        {u"A\u007F", SIZE_MAX, "A\x7F"},
        {u"\u0080\u00E9\u07FF", SIZE_MAX, "\xC2\x80\xC3\xA9\xDF\xBF"},
        {u"\u0800\u20AC\uFFFF", SIZE_MAX, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        // A pair is written unit by unit, never as one four-byte form.
        {u"\U0001F600", SIZE_MAX, "\xED\xA0\xBD\xED\xB8\x80"},
        {u"abc", 2, "ab"},
        {u"abc", 0, ""},
        {std::u16string(u"ab\0cd", 5), SIZE_MAX, "ab"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_TRUE(Common::ConvertToUtf8(out, c.text.c_str(), c.maxUnits));
        EXPECT_EQ(out, c.utf8);
    }
    std::string out = "stale";
    EXPECT_TRUE(Common::ConvertToUtf8(out, nullptr, SIZE_MAX));
    EXPECT_EQ(out, "");
}

TEST(Utf8Test, DecodesStrictlyAndMarksEachBadLeadByte) {
    struct Case {
        const char* what;
        std::string utf8;
        std::size_t maxBytes;
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "abc", SIZE_MAX, u"abc", true},
        {"two bytes", "\xC2\x80\xC3\xA9\xDF\xBF", SIZE_MAX, u"\u0080\u00E9\u07FF", true},
        {"three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", SIZE_MAX, u"\u0800\uFFFF", true},
        {"surrogates one by one", "\xED\xA0\xBD\xED\xB8\x80", SIZE_MAX, u"\U0001F600", true},
        {"stops at NUL", std::string("a\0b", 3), 3, u"a", true},
        {"stops at limit", "abc", 2, u"ab", true},
        {"stray continuation", "a\x80z", SIZE_MAX, u"a?z", false},
        {"overlong two bytes", "\xC0\x80", SIZE_MAX, u"??", false},
        {"overlong C1", "\xC1\xBF", SIZE_MAX, u"??", false},
        {"overlong after E0", "\xE0\x9F\x80", SIZE_MAX, u"???", false},
        {"four-byte form", "\xF0\x9F\x98\x80", SIZE_MAX, u"????", false},
        {"lone FF", "\xFF", SIZE_MAX, u"?", false},
        {"missing continuation",
         "\xC3"
         "A",
         SIZE_MAX, u"?A", false},
        {"cut by NUL", "\xE2\x82", SIZE_MAX, u"??", false},
        {"two bytes past the limit", "\xC3\xA9", 1, u"?", false},
        {"three bytes past the limit", "\xE2\x82\xAC", 2, u"??", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string out = u"stale";
        EXPECT_EQ(Common::ConvertFromUtf8(out, c.utf8.c_str(), c.maxBytes), c.valid);
        EXPECT_EQ(out, c.text);
    }
}

TEST(Utf8Test, EveryUnitSurvivesTheRoundTrip) {
    std::u16string all;
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
        all += static_cast<char16_t>(unit);
    }
    std::string utf8;
    ASSERT_TRUE(Common::ConvertToUtf8(utf8, all.c_str(), SIZE_MAX));
    std::u16string back;
    EXPECT_TRUE(Common::ConvertFromUtf8(back, utf8.c_str(), SIZE_MAX));
    EXPECT_EQ(back, all);
}

}  // namespace
