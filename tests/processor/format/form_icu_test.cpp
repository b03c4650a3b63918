/*
 * Checks how numbers, sizes and dates become text and how numbers and sizes are read back. The
 * formats come from the Create and Do functions or, for a given base, from NumberFormatHEX
 * directly. Output goes to a string or to a buffer of the caller, and the returned length is part
 * of what is checked, since the formats differ in what they do when the buffer is too small.
 * Separators and month names are English, so the tests depend on the locale of their fixture, and
 * the date test on a time zone as well.
 */
#include "processor/format/form_icu.h"

#include <gtest/gtest.h>

#include <climits>

#include "processor/format/form_hex.h"
#include "processor/utils/variant.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::String;
using Processor::Variant;

class FormIcuTest : public test::EnglishLocaleTest {};

TEST_F(FormIcuTest, NumberFormatsOfEachKind) {
    struct Case {
        Processor::fmt_type kind;
        Variant value;
        const char16_t* text;
    };
    // The C++ type of each literal decides the type of the Variant and so the result: 1234567 is
    // grouped, 1234567LL is not. Changing a suffix changes the case. Text, dates and booleans are
    // not numbers here and give an empty string.
    const Case cases[] = {
        {.kind = Processor::FMT_HEX, .value = Variant(255), .text = u"FF"},
        {.kind = Processor::FMT_HEX,
         .value = Variant(-1),
         .text = u"FFFFFFFFFFFFFFFF"},  // two's complement
        {.kind = Processor::FMT_HEX, .value = Variant(0), .text = u"0"},
        {.kind = Processor::FMT_HEX, .value = Variant(2.5), .text = u""},  // only whole numbers
        {.kind = Processor::FMT_SIMPLE, .value = Variant(1234567), .text = u"1234567"},
        {.kind = Processor::FMT_SIMPLE, .value = Variant(-5LL), .text = u"-5"},
        {.kind = Processor::FMT_SIMPLE,
         .value = Variant(LLONG_MIN),
         .text = u"-9223372036854775808"},
        {.kind = static_cast<Processor::fmt_type>(7), .value = Variant(42), .text = u"42"},
        {.kind = Processor::FMT_NUMBER, .value = Variant(1234567), .text = u"1,234,567"},
        {.kind = Processor::FMT_NUMBER,
         .value = Variant(3000000000u),
         .text = u"3,000,000,000"},  // all 64 bits
        {.kind = Processor::FMT_NUMBER, .value = Variant(-3000000000L), .text = u"-3,000,000,000"},
        {.kind = Processor::FMT_NUMBER,
         .value = Variant(1234567LL),
         .text = u"1234567"},  // TLong64: no grouping
        {.kind = Processor::FMT_NUMBER, .value = Variant(2.5), .text = u"2.5"},
        {.kind = Processor::FMT_NUMBER, .value = Variant(u"12"), .text = u""},
        {.kind = Processor::FMT_NUMBER, .value = Variant(Processor::Date(5.0)), .text = u""},
        {.kind = Processor::FMT_NUMBER, .value = Variant(true), .text = u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Processor::DoNumberFormat(c.kind, c.value), String(c.text)) << String(c.text);

    EXPECT_EQ(Processor::DoNumberFormat(Processor::FMT_NUMBER, Variant(1234567)),
              String(u"1,234,567"));
    String out;
    Processor::CreateNumberFormat(String(u"#,##0.00"))->Format(out, Variant(1234.5), 0);
    EXPECT_EQ(out, String(u"1,234.50"));
    // The string still holds "1,234.50" from the step before, so the empty result shows that old
    // content goes even when the pattern is refused.
    Processor::CreateNumberFormat(String(u"#,##0.0.0;;'"))->Format(out, Variant(1.0), 0);
    EXPECT_EQ(out, String(u""));  // a pattern ICU refuses writes nothing
}

TEST_F(FormIcuTest, HexadecimalDigitsPaddingAndBuffers) {
    // The constructor argument is the base and the last argument of Format the least number of
    // digits: 26 is 1A, filled up to 001A.
    Processor::NumberFormatHEX hex(16);
    String out(u"old");
    EXPECT_EQ(hex.Format(out, Variant(26), 4), 4);
    EXPECT_EQ(out, String(u"001A"));

    Processor::Char buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // The result is the number of units written, 2, and not the 4 that the whole number needs, so
    // a caller cannot tell from it that digits were lost.
    EXPECT_EQ(hex.Format(buffer, 2, Variant(0x1234), 0), 2);  // leading digits lost
    EXPECT_EQ(std::u16string(buffer, 3), u"34#");
    EXPECT_EQ(hex.Format(buffer, 3, Variant(1), 8), 3);  // padding stops at the end
    EXPECT_EQ(std::u16string(buffer, 4), u"001#");

    Processor::NumberFormatHEX decimal(10);
    // The width counts digits without the sign: 42 is filled up to 0042, and the minus makes the
    // length 5.
    EXPECT_EQ(decimal.Format(buffer, 8, Variant(-42LL), 4), 5);
    EXPECT_EQ(std::u16string(buffer, 5), u"-0042");
}

TEST_F(FormIcuTest, ReadingNumbersBack) {
    struct Case {
        Processor::NumberFormat* format;
        const char16_t* text;
        double value;
        // The index of the first unit not read. It also tells a failure from a real zero: "abc"
        // gives the value 0 at position 0.
        int position;
    };
    Processor::NumberFormatHEX hex(16);
    Processor::NumberFormatHEX decimal(10);
    auto icu = Processor::CreateNumberFormat(Processor::FMT_NUMBER);
    // The rows hold plain pointers to the formats above, which therefore have to outlive the
    // table. In base 16 "1A" is 16 + 10 = 26, and "0x1F" is 16 + 15 = 31, with the prefix counted
    // in the position.
    const Case cases[] = {
        {.format = &hex, .text = u"1A", .value = 26, .position = 2},
        {.format = &hex,
         .text = u"1 A",
         .value = 0,
         .position = 1},  // the blank is outside "+".."z"
        {.format = &hex, .text = u"0x1F", .value = 31, .position = 4},
        {.format = &decimal, .text = u"12abc", .value = 12, .position = 2},
        {.format = &decimal, .text = u"-7", .value = -7, .position = 2},
        {.format = icu.get(), .text = u"12abc", .value = 12, .position = 2},
        {.format = icu.get(), .text = u"abc", .value = 0, .position = 0},
        {.format = icu.get(), .text = u"1,234.5", .value = 1234.5, .position = 7},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a format that leaves the position unset is
        // noticed.
        int position = -1;
        EXPECT_EQ(c.format->UnFormat(String(c.text), &position), c.value) << String(c.text);
        EXPECT_EQ(position, c.position) << String(c.text);
    }
}

TEST_F(FormIcuTest, BufferFormsCopyOnlyWhatFits) {
    auto number = Processor::CreateNumberFormat(Processor::FMT_NUMBER);
    Processor::Char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The result is the length needed, 6, even though nothing was written. A result greater than
    // the size passed in tells the caller that the buffer was too small.
    EXPECT_EQ(number->Format(buffer, 4, Variant(12345), 0), 6);  // "12,345" does not fit
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(number->Format(buffer, 6, Variant(12345), 0), 6);  // fits, no room for 0
    EXPECT_EQ(std::u16string(buffer, 7), u"12,345#");
    EXPECT_EQ(number->Format(buffer, 7, Variant(12345), 0), 6);
    // The length 7 is given explicitly because the text would otherwise end before the zero that
    // is being checked.
    EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"12,345\0", 7));
}

TEST_F(FormIcuTest, SizeTexts) {
    // Units are steps of 1024: 1536 / 1024 = 1.5. With SFU_KB the unit is fixed, and 3 * 1048576
    // bytes are shown as 3,072 KB instead of going on to megabytes.
    EXPECT_EQ(Processor::DoSizeFormat(1536, Processor::SFU_AUTO), String(u"1.5 KB"));
    EXPECT_EQ(Processor::DoSizeFormat(5, Processor::SFU_AUTO), String(u"5 bytes"));
    EXPECT_EQ(Processor::DoSizeFormat(3 * 1048576.0, Processor::SFU_KB), String(u"3,072 KB"));

    auto size = Processor::CreateSizeFormat();
    String out(u"old");
    // 1000 is below 1024 but is already shown in KB: 1000 / 1024 = 0.9766, rounded to 0.977.
    EXPECT_EQ(size->Format(out, 1000, Processor::SFU_AUTO, -1), 8);
    EXPECT_EQ(out, String(u"0.977 KB"));
    // With 0 decimals 1.5 is rounded to 2.
    EXPECT_EQ(size->Format(out, 1536, Processor::SFU_KB, 0), 4);
    EXPECT_EQ(out, String(u"2 KB"));
    int position = 0;
    // The unit is read along with the number, 10 * 1024 = 10240, and no blank is needed before it.
    // The position 4 lies behind the unit.
    EXPECT_EQ(size->UnFormat(String(u"10KB"), &position), 10240.0);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(size->GetUnit(5000, Processor::SFU_BYTES), Processor::SFU_KB);
    EXPECT_EQ(size->GetFormat(123456, Processor::SFU_KB, 2), 1);
    EXPECT_EQ(Processor::Sfu2Dsu(Processor::Dsu2Sfu(DSU_GB)), DSU_GB);
}

TEST_F(FormIcuTest, DatesFollowTheZoneWithoutAnExtraSummerHour) {
    // Set before the formats are created, because an ICU date format takes the default zone at its
    // creation.
    test::ScopedIcuTimeZone zone(u"America/New_York");
    const long noonUtc = 1688212800;  // 2023-07-01 12:00:00 UTC, 08:00 summer time in New York

    auto time = Processor::CreateTimeFormat(Processor::DP_MEDIUM);
    String fromSeconds;
    String fromDate;
    // The same moment is passed once as seconds and once as a Date. Summer time added a second
    // time on either way would show 9:00:00 and make the two texts differ.
    time->Format(fromSeconds, noonUtc);
    time->Format(fromDate, Processor::Date(noonUtc));
    EXPECT_EQ(fromSeconds, fromDate);
    EXPECT_NE(fromSeconds.indexOf(String(u"8:00:00")), -1) << fromSeconds;

    // Full date with a medium time: the weekday, but no zone name.
    String full(u"> ");
    auto dateTime = Processor::CreateDateTimeFormat(Processor::DP_FULL);
    // The length returned is that of the whole string, with the "> " that was there before.
    const int length = dateTime->Format(full, Processor::Date(noonUtc));  // appends
    EXPECT_EQ(length, full.length());
    EXPECT_EQ(full.indexOf(String(u"> Saturday, July 1, 2023")), 0) << full;
    EXPECT_NE(full.indexOf(String(u"8:00:00")), -1) << full;
    EXPECT_EQ(full.indexOf(String(u"Daylight")), -1) << full;

    Processor::Char buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    auto date = Processor::CreateDateFormat(Processor::DP_SHORT);
    // The result is again the full length, 6, but unlike the number format this one fills the
    // short buffer with the first four units. Callers have to compare the result with the size to
    // notice the cut.
    EXPECT_EQ(date->Format(buffer, 4, Processor::Date(noonUtc)), 6);  // "7/1/23"
    EXPECT_EQ(std::u16string(buffer, 6), u"7/1/##");                  // four units, no terminator
}

}  // namespace
