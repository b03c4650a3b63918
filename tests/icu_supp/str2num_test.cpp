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
    const Case cases[] = {
        {1000, DSU__SIZE, -1, u"0.977 KB"},  // above 999 bytes: KB, three digits
        {1536, DSU__SIZE, -1, u"1.5 KB"},    // no trailing zeros
        {5, DSU__SIZE, -1, u"5 bytes"},
        {999, DSU__SIZE, -1, u"999 bytes"},
        {1536, DSU_KB, 0, u"2 KB"},
        {1536, DSU_BYTES, -1, u"1,536 bytes"},
        {123456, DSU_KB, -1, u"120.6 KB"},
        {2 * 1024 * tb, DSU__SIZE, -1, u"2,048 TB"},  // nothing above TB
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskSize2Str(c.size, c.unit, c.digits), Text(c.text)) << c.size;
}

TEST_F(Str2NumTest, DisplayUnitAndFractionDigits) {
    EXPECT_EQ(GetDiskSizeUnit(999, DSU_BYTES), DSU_BYTES);
    EXPECT_EQ(GetDiskSizeUnit(1000, DSU_BYTES), DSU_KB);
    EXPECT_EQ(GetDiskSizeUnit(999, DSU_MB), DSU_MB);
    EXPECT_EQ(GetDiskSizeUnit(2 * 1024 * GetDiskSizeUnitValue(DSU_TB), DSU_BYTES), DSU_TB);
    EXPECT_EQ(GetDiskSizeFormat(123456, DSU_KB, 2), 1u);  // 120.6 KB
    EXPECT_EQ(GetDiskSizeFormat(5, DSU__SIZE, 3), 3u);
    EXPECT_EQ(GetDiskSizeFormat(5, DSU__SIZE, 1), 1u);
    EXPECT_EQ(GetDiskSizeFormat(1000 * 1024.0, DSU_KB, 3), 0u);
    EXPECT_EQ(GetDiskSizeUnitLimit(DSU_GB), 1072668082176.0);
    EXPECT_EQ(GetDiskSizeUnitLoSuffix(DSU_BYTES), u'b');
    EXPECT_EQ(GetDiskSizeUnitHiSuffix(DSU_KB), u'K');
}

TEST_F(Str2NumTest, NumbersAndPercentages) {
    EXPECT_EQ(Number2Str(1234567.5), Text(u"1,234,567.5"));
    EXPECT_EQ(Percent2Str(0.5), Text(u"50%"));

    int pos = -7;
    EXPECT_EQ(Str2Number(Text(u"1,234.5"), &pos), 1234.5);
    EXPECT_EQ(pos, 7);
    pos = -7;
    EXPECT_EQ(Str2Number(Text(u"12abc"), &pos), 0.0);  // the whole text must be read
    EXPECT_EQ(pos, -7);
    EXPECT_EQ(Str2Number(Text(u"12abc"), 2, &pos), 12.0);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Str2Percent(Text(u"50%")), 0.5);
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
    const Case cases[] = {
        {u"0x1F", 31, 4, 31},
        {u"-5", 5, 2, -5},
        {u"G1", 0, 0, 0},
        {u"1Fh", 31, 2, 31},
        {u"0xFFFFFFFF", -1, 10, 4294967295.0},
        {u"123456789", 0x23456789, 9, 123456789},  // only the last eight digits stay
        {u"12abc", 0x12ABC, 5, 0},                 // no mark, and not decimal as a whole
        {u"ah", 10, 1, 10},                        // an h anywhere means hexadecimal
    };
    for (const Case& c : cases) {
        int pos = -1;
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
        {u"1.5 GB", DSU__SIZE, 1610612736.0, 5},  // counted without the blank
        {u"100", DSU_MB, 104857600.0, 3},
        {u"100", DSU__SIZE, 0.0, -1},  // no unit and no default
        {u"10k", DSU__SIZE, 10240.0, 3},
        {u"10 KB", DSU__SIZE, 10240.0, 4},  // the letter and all after it count as read
        {u"10KBytes", DSU__SIZE, 0.0, -1},  // the last 't' makes it TB: unreachable
        {u"10 bytes", DSU__SIZE, 0.0, -1},  // the last 't' makes it TB: unreachable
        {u"k10", DSU_BYTES, 0.0, 0},        // a letter at the start is no unit
    };
    for (const Case& c : cases) {
        int pos = -1;
        EXPECT_EQ(Str2DiskSize(Text(c.text), c.defaultUnit, &pos), c.size) << Text(c.text);
        EXPECT_EQ(pos, c.pos) << Text(c.text);
    }
}

}  // namespace
