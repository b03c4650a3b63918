/*
 * Checks the conversions between numbers and text in both directions: disk sizes with units, plain
 * numbers, percentages and hexadecimal. Tables of cases drive most tests, and the English locale
 * of the fixture fixes the comma as group separator and the point as decimal sign. The parsers
 * report how far they read through an optional position, so the tests preset it to a negative
 * value to tell a written position from one left alone.
 */
#include "icu_supp/str2num.h"

#include <gtest/gtest.h>

#include "tests/support/icu_locale.h"

namespace {

using Text = icu::UnicodeString;

class Str2NumTest : public test::EnglishLocaleTest {};

TEST_F(Str2NumTest, DiskSizeTextsChooseUnitAndDigits) {
    struct Case {
        double size;
        disk_size_unit unit;
        int digits;
        const char16_t* text;
    };
    const double tb = GetDiskSizeUnitValue(DSU_TB);
    // Digits of -1 leave the count to the function: 1000 / 1024 = 0.9766 gets three and shows
    // 0.977, while 123456 / 1024 = 120.5625 gets one and shows 120.6. An explicit 0 rounds 1.5 KB
    // to 2 KB.
    const Case cases[] = {
        {.size = 1000,
         .unit = DSU__SIZE,
         .digits = -1,
         .text = u"0.977 KB"},  // above 999 bytes: KB, three digits
        {.size = 1536, .unit = DSU__SIZE, .digits = -1, .text = u"1.5 KB"},  // no trailing zeros
        {.size = 5, .unit = DSU__SIZE, .digits = -1, .text = u"5 bytes"},
        {.size = 999, .unit = DSU__SIZE, .digits = -1, .text = u"999 bytes"},
        {.size = 1536, .unit = DSU_KB, .digits = 0, .text = u"2 KB"},
        {.size = 1536, .unit = DSU_BYTES, .digits = -1, .text = u"1,536 bytes"},
        {.size = 123456, .unit = DSU_KB, .digits = -1, .text = u"120.6 KB"},
        {.size = 2 * 1024 * tb,
         .unit = DSU__SIZE,
         .digits = -1,
         .text = u"2,048 TB"},  // nothing above TB
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskSize2Str(c.size, c.unit, c.digits), Text(c.text)) << c.size;
}

TEST_F(Str2NumTest, DisplayUnitAndFractionDigits) {
    EXPECT_EQ(GetDiskSizeUnit(999, DSU_BYTES), DSU_BYTES);
    // The step to the next unit comes at 1000 and not at 1024, which keeps the shown integer part
    // to three digits.
    EXPECT_EQ(GetDiskSizeUnit(1000, DSU_BYTES), DSU_KB);
    EXPECT_EQ(GetDiskSizeUnit(999, DSU_MB), DSU_MB);
    EXPECT_EQ(GetDiskSizeUnit(2 * 1024 * GetDiskSizeUnitValue(DSU_TB), DSU_BYTES), DSU_TB);
    // The requested count is an upper limit. Integer and fraction digits together come to four
    // here: 120.6 has three and one, 5 may have three after the point, and 1000 KB has none left.
    EXPECT_EQ(GetDiskSizeFormat(123456, DSU_KB, 2), 1u);  // 120.6 KB
    EXPECT_EQ(GetDiskSizeFormat(5, DSU__SIZE, 3), 3u);
    EXPECT_EQ(GetDiskSizeFormat(5, DSU__SIZE, 1), 1u);
    EXPECT_EQ(GetDiskSizeFormat(1000 * 1024.0, DSU_KB, 3), 0u);
    // The limit is 999 whole units in bytes: 999 * 1073741824 = 1072668082176.
    EXPECT_EQ(GetDiskSizeUnitLimit(DSU_GB), 1072668082176.0);
    EXPECT_EQ(GetDiskSizeUnitLoSuffix(DSU_BYTES), u'b');
    EXPECT_EQ(GetDiskSizeUnitHiSuffix(DSU_KB), u'K');
}

TEST_F(Str2NumTest, NumbersAndPercentages) {
    EXPECT_EQ(Number2Str(1234567.5), Text(u"1,234,567.5"));
    EXPECT_EQ(Percent2Str(0.5), Text(u"50%"));

    int pos = -7;
    EXPECT_EQ(Str2Number(Text(u"1,234.5"), &pos), 1234.5);
    // The group separator counts as read: "1,234.5" has seven characters.
    EXPECT_EQ(pos, 7);
    pos = -7;
    EXPECT_EQ(Str2Number(Text(u"12abc"), &pos), 0.0);  // the whole text must be read
    EXPECT_EQ(pos, -7);
    // With a length of 2 the parser sees just "12", so the letters after it no longer make the
    // text fail.
    EXPECT_EQ(Str2Number(Text(u"12abc"), 2, &pos), 12.0);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Str2Percent(Text(u"50%")), 0.5);
    // A percentage is taken of the total, 0.5 * 1000 = 500, while a size with a unit ignores the
    // total: 2 * 1024 = 2048.
    EXPECT_EQ(Str2UniDiskSize(Text(u"50%"), 1000, DSU_BYTES), 500.0);
    EXPECT_EQ(Str2UniDiskSize(Text(u"2 KB"), 1000, DSU_BYTES), 2048.0);
}

TEST_F(Str2NumTest, HexadecimalAndMarkedNumbers) {
    struct Case {
        const char16_t* text;
        double hex;  // Str2HexNum
        int hexPos;
        double uni;  // Str2UniNum
    };
    // The hexadecimal reader skips a minus sign but counts it, so "-5" gives 5 with position 2. It
    // stops before the mark in "1Fh" and, unlike Str2Number, writes position 0 when it finds no
    // digit.
    const Case cases[] = {
        {.text = u"0x1F", .hex = 31, .hexPos = 4, .uni = 31},
        {.text = u"-5", .hex = 5, .hexPos = 2, .uni = -5},
        {.text = u"G1", .hex = 0, .hexPos = 0, .uni = 0},
        {.text = u"1Fh", .hex = 31, .hexPos = 2, .uni = 31},
        {.text = u"0xFFFFFFFF", .hex = -1, .hexPos = 10, .uni = 4294967295.0},
        {.text = u"123456789",
         .hex = 0x23456789,
         .hexPos = 9,
         .uni = 123456789},  // only the last eight digits stay
        {.text = u"12abc",
         .hex = 0x12ABC,
         .hexPos = 5,
         .uni = 0},                                          // no mark, and not decimal as a whole
        {.text = u"ah", .hex = 10, .hexPos = 1, .uni = 10},  // an h anywhere means hexadecimal
    };
    for (const Case& c : cases) {
        int pos = -1;
        // The result is a 32-bit int, so eight F digits read as -1 here, while Str2UniNum returns
        // 4294967295 for the same text.
        EXPECT_EQ(Str2HexNum(Text(c.text), &pos), static_cast<int>(c.hex)) << Text(c.text);
        EXPECT_EQ(pos, c.hexPos);
        EXPECT_EQ(Str2UniNum(Text(c.text)), c.uni);
    }
}

TEST_F(Str2NumTest, DiskSizesWithUnitLetters) {
    struct Case {
        const char16_t* text;
        disk_size_unit defaultUnit;
        double size;
        int pos;  // -1: left alone
    };
    const Case cases[] = {
        {.text = u"1.5 GB",
         .defaultUnit = DSU__SIZE,
         .size = 1610612736.0,
         .pos = 5},  // counted without the blank
        {.text = u"100", .defaultUnit = DSU_MB, .size = 104857600.0, .pos = 3},
        {.text = u"100",
         .defaultUnit = DSU__SIZE,
         .size = 0.0,
         .pos = -1},  // no unit and no default
        {.text = u"10k", .defaultUnit = DSU__SIZE, .size = 10240.0, .pos = 3},
        {.text = u"10 KB",
         .defaultUnit = DSU__SIZE,
         .size = 10240.0,
         .pos = 4},  // the letter and all after it count as read
        {.text = u"10KBytes",
         .defaultUnit = DSU__SIZE,
         .size = 0.0,
         .pos = -1},  // the last 't' makes it TB: unreachable
        {.text = u"10 bytes",
         .defaultUnit = DSU__SIZE,
         .size = 0.0,
         .pos = -1},  // the last 't' makes it TB: unreachable
        {.text = u"k10",
         .defaultUnit = DSU_BYTES,
         .size = 0.0,
         .pos = 0},  // a letter at the start is no unit
    };
    for (const Case& c : cases) {
        // Preset again for each case, so a position left alone on failure cannot be mistaken for
        // one written by the case before.
        int pos = -1;
        EXPECT_EQ(Str2DiskSize(Text(c.text), c.defaultUnit, &pos), c.size) << Text(c.text);
        EXPECT_EQ(pos, c.pos) << Text(c.text);
    }
}

}  // namespace
