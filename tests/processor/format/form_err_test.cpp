/*
 * Checks the texts made from chains of errors: a short form with one line per record, and a full
 * form that adds the fields and the source place of each. The chains are built by hand, taken from
 * a failed enum lookup or passed through Serialize and Deserialize, then formatted and compared
 * with expected texts or lengths. A record without a text of its own gets one from its code where
 * there is one, and otherwise shows just the code. The expected texts are English, so the tests
 * need the locale of their fixture.
 */
#include "processor/format/form_err.h"

#include <gtest/gtest.h>

#include "processor/string_enum.h"
#include "processor/utils/variant.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::String;

class ErrorTextTest : public test::EnglishLocaleTest {};

// Gives a real error with fields and a source place, by looking up a name that the enum does not
// have. Should the lookup succeed, the result is an empty error and the comparisons in the callers
// fail.
Common::Error EnumError() {
    try {
        (void)DravlinEnum::FromString(Processor::Variant::_GetTypeEnumItems(), "tdate");
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

TEST_F(ErrorTextTest, PlainFormOneLinePerRecord) {
    String out(u"kept");
    // An empty error returns 1 and leaves the output alone. A real one returns 0 and replaces what
    // was there, as "kept" disappears below.
    EXPECT_EQ(ErrorPlainFormatImpl().Format(out, Common::Error()), 1);
    EXPECT_EQ(out, String(u"kept"));
    EXPECT_TRUE(Processor::DoErrorPlainFormat(Common::Error()).empty());

    Common::Error chain(LINE_TAG, 0x10005, u"Outer text");
    chain.AddPosixError(13);
    EXPECT_EQ(Processor::CreateErrorPlainFormat()->Format(out, chain), 0);
    EXPECT_EQ(out, String(u"Outer text (0x10005)\n (0xFFF1)"));
    EXPECT_EQ(Processor::DoErrorPlainFormat(Common::Error(LINE_TAG, 0x40007)),
              String(u"Error opening the file. (0x40007)"));  // module 4: the file text
}

TEST_F(ErrorTextTest, FullReportWithFieldsAndPlace) {
    // The place is written by hand so that the report is known in full, and the line has four
    // digits so that the grouping shows.
    Common::Error error(Common::LineTag{1, "engine/open.cpp", "OpenItem", 1234}, 0x40007);
    const Common::Error cause = EnumError();
    error.AddSuberror(cause);
    String out(u"replaced");
    Processor::CreateErrorFormat()->Format(out, error);
    // The line is read from the error, so moving code in string_enum.cpp does not break the test.
    // to_string does not group digits, so this matches the report only for lines below 1000.
    const std::string causeLine = std::to_string(cause.GetLineTag().line);
    String expected(
        u"Error opening the file. (0x40007)\n"
        u"    OpenItem : engine/open.cpp(1,234)\n"  // grouped as the locale groups
        u"Failed to convert string value \"tdate\" to value of enumerator "
        u"\"Type\". (0x10074)\n"
        u"    ErrorValue = \"tdate\",\n"
        u"    EnumTypeName = \"Type\"\n"
        u"    FromString : processor/string_enum.cpp(");
    expected.append(String(causeLine.c_str())).append(u')');
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Processor::ErrorParts::Field(EnumError(), "ErrorValue", false), String(u"tdate"));
}

// A chain that crossed the wire has no source places: every record ends with
// an empty place and line 0.
TEST_F(ErrorTextTest, FullReportOfAChainReadBack) {
    // Nested from the outside in: Top, 0x40007, Middle, and the POSIX error 13. The report keeps
    // this order and prints 13 in hexadecimal, as D.
    Common::Error chain(LINE_TAG, 0x40007);
    chain.AddSuberror(Common::Error(LINE_TAG, 0x10009, u"Middle").AddPosixError(13));
    Common::Error withEnum = EnumError();
    Common::Error outer(LINE_TAG, 0xF0001, u"Top");
    outer.AddSuberror(chain);
    const std::string bytes = outer.Serialize();
    const Common::Error back = Common::Error::Deserialize(bytes.data(), bytes.size());
    EXPECT_EQ(Processor::DoErrorFormat(back), String(u"Top (0xF0001)\n"
                                                     u"     : (0)\n"
                                                     u"Error opening the file. (0x40007)\n"
                                                     u"     : (0)\n"
                                                     u"Middle (0x10009)\n"
                                                     u"     : (0)\n"
                                                     u" (0xFFF1)\n"
                                                     u"    code = D\n"
                                                     u"     : (0)"));

    // Only the place is lost on the way. The fields come back, and with them the values inside the
    // message.
    const std::string enumBytes = withEnum.Serialize();
    const Common::Error enumBack = Common::Error::Deserialize(enumBytes.data(), enumBytes.size());
    EXPECT_EQ(Processor::DoErrorFormat(enumBack),
              String(u"Failed to convert string value \"tdate\" to value of enumerator \"Type\". "
                     u"(0x10074)\n"
                     u"    ErrorValue = \"tdate\",\n"
                     u"    EnumTypeName = \"Type\"\n"
                     u"     : (0)"));
}

TEST_F(ErrorTextTest, LongChainsAreFormattedWithoutRecursion) {
    Common::Error chain;
    // Each turn puts the chain so far below a new record. The first turn adds an empty error,
    // which gives no line, so there are 50000 records. A formatter calling itself once per record
    // could run out of stack at this depth.
    for (int i = 0; i < 50000; ++i) {
        Common::Error outer(LINE_TAG, 0x10001 + (i % 3));
        outer.AddSuberror(chain);
        chain = outer;
    }
    const String plain = Processor::DoErrorPlainFormat(chain);
    // The three codes are equally long, so each record takes 10 characters and a line break,
    // except the last, which has no break: 549,999 in all.
    EXPECT_EQ(plain.length(), 50000 * 11 - 1);  // " (0x1000N)" and "\n" between
    EXPECT_GT(Processor::DoErrorFormat(chain).length(), plain.length());
}

}  // namespace
