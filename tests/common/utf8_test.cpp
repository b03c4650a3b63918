/*
 * Text is converted between 16-bit units and UTF-8 in both directions, with tables of inputs and
 * expected results. Surrogates are handled as separate units of three bytes each, so four-byte
 * forms are never written and are rejected on reading. Input ends at a zero or at the given limit,
 * whichever comes first. A final round trip runs through all units except zero.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(Utf8Test, EncodesEachUnitInOneToThreeBytes) {
    struct Case {
        std::u16string text;
        // Counts 16-bit units and not characters or bytes. SIZE_MAX leaves the terminating zero as
        // the only end.
        std::size_t maxUnits;
        std::string utf8;
    };
    // The units 7F, 80, 7FF, 800 and FFFF are the edges of the one-, two- and three-byte forms.
    // For 20AC the bits split into 0010, 000010 and 101100, which gives E2 82 AC. The pair D83D
    // DE00 becomes ED A0 BD and ED B8 80.
    const Case cases[] = {
        {.text = u"", .maxUnits = SIZE_MAX, .utf8 = ""},
        {.text = u"A\u007F", .maxUnits = SIZE_MAX, .utf8 = "A\x7F"},
        {.text = u"\u0080\u00E9\u07FF", .maxUnits = SIZE_MAX, .utf8 = "\xC2\x80\xC3\xA9\xDF\xBF"},
        {.text = u"\u0800\u20AC\uFFFF",
         .maxUnits = SIZE_MAX,
         .utf8 = "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        // A pair is written unit by unit, never as one four-byte form.
        {.text = u"\U0001F600", .maxUnits = SIZE_MAX, .utf8 = "\xED\xA0\xBD\xED\xB8\x80"},
        {.text = u"abc", .maxUnits = 2, .utf8 = "ab"},
        {.text = u"abc", .maxUnits = 0, .utf8 = ""},
        {.text = std::u16string(u"ab\0cd", 5), .maxUnits = SIZE_MAX, .utf8 = "ab"},
    };
    for (const Case& c : cases) {
        // Old content must be replaced, not appended to, even when the result is empty.
        std::string out = "stale";
        EXPECT_TRUE(Common::ConvertToUtf8(out, c.text.c_str(), c.maxUnits));
        EXPECT_EQ(out, c.utf8);
    }
    std::string out = "stale";
    // A null text counts as an empty one and still succeeds.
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
    // A byte that can't start a valid form gives one question mark, and decoding goes on with the
    // very next byte. E0 9F 80 therefore gives three: after E0 the second byte must be at least
    // A0, and the other two are then stray. A form cut off by the limit is bad as well, so C3 A9
    // with a limit of 1 gives a single mark. C3 and A stand in separate literals because A would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {.what = "ascii", .utf8 = "abc", .maxBytes = SIZE_MAX, .text = u"abc", .valid = true},
        {.what = "two bytes",
         .utf8 = "\xC2\x80\xC3\xA9\xDF\xBF",
         .maxBytes = SIZE_MAX,
         .text = u"\u0080\u00E9\u07FF",
         .valid = true},
        {.what = "three bytes",
         .utf8 = "\xE0\xA0\x80\xEF\xBF\xBF",
         .maxBytes = SIZE_MAX,
         .text = u"\u0800\uFFFF",
         .valid = true},
        {.what = "surrogates one by one",
         .utf8 = "\xED\xA0\xBD\xED\xB8\x80",
         .maxBytes = SIZE_MAX,
         .text = u"\U0001F600",
         .valid = true},
        {.what = "stops at NUL",
         .utf8 = std::string("a\0b", 3),
         .maxBytes = 3,
         .text = u"a",
         .valid = true},
        {.what = "stops at limit", .utf8 = "abc", .maxBytes = 2, .text = u"ab", .valid = true},
        {.what = "stray continuation",
         .utf8 = "a\x80z",
         .maxBytes = SIZE_MAX,
         .text = u"a?z",
         .valid = false},
        {.what = "overlong two bytes",
         .utf8 = "\xC0\x80",
         .maxBytes = SIZE_MAX,
         .text = u"??",
         .valid = false},
        {.what = "overlong C1",
         .utf8 = "\xC1\xBF",
         .maxBytes = SIZE_MAX,
         .text = u"??",
         .valid = false},
        {.what = "overlong after E0",
         .utf8 = "\xE0\x9F\x80",
         .maxBytes = SIZE_MAX,
         .text = u"???",
         .valid = false},
        {.what = "four-byte form",
         .utf8 = "\xF0\x9F\x98\x80",
         .maxBytes = SIZE_MAX,
         .text = u"????",
         .valid = false},
        {.what = "lone FF", .utf8 = "\xFF", .maxBytes = SIZE_MAX, .text = u"?", .valid = false},
        {.what = "missing continuation",
         .utf8 = "\xC3"
                 "A",
         .maxBytes = SIZE_MAX,
         .text = u"?A",
         .valid = false},
        {.what = "cut by NUL",
         .utf8 = "\xE2\x82",
         .maxBytes = SIZE_MAX,
         .text = u"??",
         .valid = false},
        {.what = "two bytes past the limit",
         .utf8 = "\xC3\xA9",
         .maxBytes = 1,
         .text = u"?",
         .valid = false},
        {.what = "three bytes past the limit",
         .utf8 = "\xE2\x82\xAC",
         .maxBytes = 2,
         .text = u"??",
         .valid = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string out = u"stale";
        // The result is false once any byte was bad, but the text is still delivered with its
        // marks.
        EXPECT_EQ(Common::ConvertFromUtf8(out, c.utf8.c_str(), c.maxBytes), c.valid);
        EXPECT_EQ(out, c.text);
    }
}

TEST(Utf8Test, EveryUnitSurvivesTheRoundTrip) {
    std::u16string all;
    // Starts at 1 because a zero would end the text. The surrogates D800 to DFFF are included and
    // must come back one by one.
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
