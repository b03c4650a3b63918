/*
 * Checks a variant value that holds one of several kinds: how it converts, calculates, compares,
 * and shares the objects it refers to. Helpers turn a result or a variant error into short text,
 * so that tables can list successes and failures side by side. Getters demand the exact kind,
 * while the converting calls accept other kinds or raise an error. Operators first bring both
 * operands to one kind, and which operand gives way depends on the pair, so swapping operands can
 * change the result. The reference tests count owners and destructions.
 */
#include "processor/utils/variant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "processor/format/form_icu.h"
#include "tests/processor/gc/test_objects.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::AutoRef;
using Processor::ResultRef;
using Processor::String;
using Processor::Variant;

// Gives ICU strings as UTF-8 so that they compare with the narrow literals in the tables.
std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Ten significant digits hide rounding noise. The g format drops trailing zeros and uses an
// exponent beyond ten integer digits: 3.0 gives 3, 1234567000 stays plain, and 3000000000000 gives
// 3e+12.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The outcome of a call as text: its result, or "E" and the last digit of the
// variant error's code ("E1" cannot convert, "E2" wrong kind, "E3" arithmetic).
std::string Outcome(const std::function<std::string()>& call) {
    // Exceptions of other types pass through, so an unrelated failure cannot look like an expected
    // E result.
    try {
        return call();
    } catch (const Variant::Error& error) {
        return "E" + std::to_string(error.Code() - 0xF0000);
    }
}

std::string Describe(const Variant& value) {
    // Indexed by the numeric kind, so the order must match the enumeration: TDate is 0, TBool is 8
    // and TEmpty is 11.
    const char* kinds[] = {"TDate",   "TDouble",     "TLong", "TString",  "TLong64", "TInterface",
                           "TBinary", "TIdentifier", "TBool", "TVariant", "TError",  "TEmpty"};
    std::string text = kinds[value.GetType()];
    switch (value.GetType()) {
        case Variant::TDouble:
            return text + " " + Number(value.GetDouble());
        case Variant::TLong:
            return text + " " + std::to_string(value.GetLong());
        case Variant::TLong64:
            return text + " " + std::to_string(value.GetLong64());
        case Variant::TBool:
            return text + (value.GetBool() ? " true" : " false");
        // Texts, dates, objects, blocks and errors show their kind alone, so a row that expects
        // one of these does not check its content.
        default:
            return text;
    }
}

Variant Block(const char* bytes) {
    ResultRef<Processor::Binary> block(new Processor::Binary(std::strlen(bytes)));
    // An empty block has a null data pointer, which must not reach memcpy even with length 0.
    if (block->Length() != 0)
        std::memcpy(block->Data(), bytes, block->Length());
    return Variant(block);
}

// The key decides how items compare, so two separate objects made with the same key count as
// equal.
ResultRef<Processor::Interface> Object(int key = 0) {
    return ResultRef<Processor::Interface>(new test::Item(nullptr, key));
}

// Expected texts such as 3,000,000,000 and inputs such as 1,500.5 use English separators, so these
// tests rely on the locale fixture.
class VariantTest : public test::EnglishLocaleTest {};

// One row per sample value; each cell the outcome of one conversion.
TEST_F(VariantTest, ConversionTable) {
    struct Row {
        Variant value;
        const char* date;  // milliseconds
        const char* number;
        const char* integer;  // ToLong
        const char* integer64;
        const char* boolean;
        const char* text;
        const char* identifier;
        const char* object;  // "null" or "object"
        const char* block;   // the bytes in brackets
        const char* empty;
    };
    // The C++ type of each argument selects the kind, so changing a literal's suffix tests
    // something else: 2.75 is a TDouble, 3 a TLong and 1234567LL a TLong64.
    const Row rows[] = {
        {Variant(2.75), "2.75", "2.75", "2", "2", "true", "2.75", "2.75", "E1", "E1", "E1"},
        {Variant(-1.0), "-1", "-1", "-1", "-1", "true", "-1", "-1", "null", "E1", "E1"},
        {Variant(0.0), "0", "0", "0", "0", "false", "0", "0", "null", "E1", "E1"},
        {Variant(1e300), "1e+300", "1e+300", "E1", "E1", "true", "*", "*", "E1", "E1", "E1"},
        {Variant(3), "3000", "3", "3", "3", "true", "3", "3", "E1", "E1", "E1"},
        {Variant(0), "0", "0", "0", "0", "false", "0", "0", "null", "E1", "E1"},
        {Variant(3000000000u), "3e+12", "3000000000", "3000000000", "3000000000", "true",
         "3,000,000,000", "3,000,000,000", "E1", "E1", "E1"},
        {Variant(1234567LL), "1234567000", "1234567", "1234567", "1234567", "true", "1234567",
         "1234567", "E1", "E1", "E1"},
        {Variant(-5LL), "-5000", "-5", "-5", "-5", "true", "-5", "-5", "E1", "E1", "E1"},
        {Variant(u"0x1F"), "E1", "31", "31", "31", "E1", "0x1F", "0x1F", "E1", "E1", "E1"},
        {Variant(u"10KB"), "E1", "E1", "10240", "E1", "E1", "10KB", "10KB", "E1", "E1", "E1"},
        {Variant(u"10 KB"), "E1", "E1", "E1", "E1", "E1", "10 KB", "10 KB", "E1", "E1", "E1"},
        {Variant(u"1,500.5"), "E1", "1500.5", "1500", "E1", "E1", "1,500.5", "1,500.5", "E1", "E1",
         "E1"},
        {Variant(u"12abc"), "E1", "E1", "E1", "E1", "E1", "12abc", "12abc", "E1", "E1", "E1"},
        {Variant(u"1e30"), "E1", "1e+30", "E1", "E1", "E1", "1e30", "1e30", "E1", "E1", "E1"},
        {Variant(u"ON"), "E1", "E1", "E1", "E1", "true", "ON", "ON", "E1", "E1", "E1"},
        {Variant(u"Off"), "E1", "E1", "E1", "E1", "false", "Off", "Off", "E1", "E1", "E1"},
        {Variant(u"yes"), "E1", "E1", "E1", "E1", "E1", "yes", "yes", "E1", "E1", "E1"},
        {Variant(u""), "E1", "0", "0", "0", "E1", "", "", "E1", "E1", "empty"},
        {Variant(u"\u0141"), "E1", "E1", "E1", "E1", "E1", "\u0141", "A", "E1", "E1", "E1"},
        {Variant(std::string("42")), "E1", "42", "42", "42", "E1", "42", "42", "E1", "[42]", "E1"},
        {Variant(std::string()), "E1", "0", "0", "0", "E1", "", "", "E1", "[]", "empty"},
        {Variant(true), "E1", "1", "1", "1", "true", "true", "true", "E1", "E1", "E1"},
        {Variant(false), "E1", "0", "0", "0", "false", "false", "false", "E1", "E1", "E1"},
        {Variant(), "E1", "E1", "E1", "E1", "false", "", "", "null", "[]", "empty"},
        {Variant(Common::Error(LINE_TAG, 5)), "E1", "E1", "E1", "E1", "E1", "E1", "E1", "E1", "E1",
         "E1"},
        {Block("xy"), "E1", "E1", "E1", "E1", "E1", "E1", "E1", "E1", "[xy]", "E1"},
        {Block(""), "E1", "E1", "E1", "E1", "E1", "E1", "E1", "E1", "[]", "empty"},
        {Variant(ResultRef<Processor::Interface>()), "E1", "E1", "E1", "E1", "false", "E1", "E1",
         "null", "E1", "empty"},
        {Variant(Object()), "E1", "E1", "E1", "E1", "true", "E1", "E1", "object", "E1", "E1"},
    };
    for (const Row& row : rows) {
        const Variant& v = row.value;
        // The value's own text goes through Outcome as well, because kinds such as errors and
        // objects refuse ToString and would otherwise end the test here.
        SCOPED_TRACE(Describe(v) + " " + Outcome([&] { return Utf8(v.ToString()); }));
        // Integers are taken as seconds and doubles as milliseconds: 3 becomes 3000, while 2.75
        // stays 2.75. Texts and booleans are refused.
        EXPECT_EQ(Outcome([&] { return Number(v.ToDate()); }), row.date);
        EXPECT_EQ(Outcome([&] { return Number(v.ToDouble()); }), row.number);
        // Fractions are cut off, so 2.75 gives 2 and the text 1,500.5 gives 1500. A KB suffix
        // directly after the digits multiplies by 1024, making 10KB 10240, but a space before it
        // is refused. Values out of range, such as 1e300, are errors.
        EXPECT_EQ(Outcome([&] { return std::to_string(v.ToLong()); }), row.integer);
        // Stricter on text than ToLong: 10KB and 1,500.5 are both refused here, while 0x1F still
        // gives 31.
        EXPECT_EQ(Outcome([&] { return std::to_string(v.ToLong64()); }), row.integer64);
        // Among texts only the on and off words convert, so even "42" and the empty string are
        // refused. Numbers are true unless zero, and an object reference is true unless null.
        EXPECT_EQ(Outcome([&] { return std::string(v.ToBool() ? "true" : "false"); }), row.boolean);
        // The star marks a value whose exact text is not checked, here 1e300.
        if (std::string(row.text) != "*") {
            EXPECT_EQ(Outcome([&] { return Utf8(v.ToString()); }), row.text);
            // An identifier keeps only the low byte of each character, so U+0141 becomes 0x41, the
            // letter A.
            EXPECT_EQ(Outcome([&] { return v.ToIdentifier(); }), row.identifier);
        }
        // A null object comes from an empty variant, a null reference, and the numbers 0, 0.0 and
        // -1.0; other numbers such as 3 are refused.
        EXPECT_EQ(Outcome([&] { return std::string(v.ToInterface() ? "object" : "null"); }),
                  row.object);
        EXPECT_EQ(Outcome([&] {
                      ResultRef<Processor::Binary> block = v.ToBinary();
                      const auto* bytes = static_cast<const char*>(block->Data());
                      // The two-pointer form gives an empty string when the length is 0 and the
                      // data pointer is null.
                      return "[" + std::string(bytes, bytes + block->Length()) + "]";
                  }),
                  row.block);
        EXPECT_EQ(Outcome([&] {
                      // Returns nothing to compare, so passing means not throwing. Empty texts,
                      // empty blocks, null references and the empty variant pass, but a zero
                      // number does not.
                      v.ToEmpty();
                      return std::string("empty");
                  }),
                  row.empty);
    }
}

TEST_F(VariantTest, DatesAsTextAndNumbers) {
    const Processor::Date when(1700000000000.0);
    String expected;
    // The expected text comes from the same short format rather than a literal, so the test does
    // not depend on the machine's time zone.
    Processor::CreateDateTimeFormat(Processor::DP_SHORT)->Format(expected, when);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Variant(when).ToString(), expected);
    // The zero date has no text, yet it still counts as true below, unlike a zero number.
    EXPECT_TRUE(Variant(Processor::Date(0.0)).ToString().empty());
    // Converting to an integer turns milliseconds back into seconds: 1700000000000 / 1000 =
    // 1700000000.
    EXPECT_EQ(Variant(when).ToLong(), 1700000000L);
    EXPECT_EQ(Variant(Processor::Date(-1500.0)).ToLong(), -1);  // toward zero
    EXPECT_TRUE(Variant(Processor::Date(0.0)).ToBool());
}

TEST_F(VariantTest, ConvertKeepsOrChangesTheKind) {
    const Variant five(5);
    // TVariant as a target stands for any kind, so the value comes back unchanged.
    EXPECT_EQ(Describe(five.Convert(Variant::TVariant)), "TLong 5");
    EXPECT_EQ(Describe(five.Convert(Variant::TDouble)), "TDouble 5");
    EXPECT_EQ(Describe(Variant(u"7").Convert(Variant::TLong64)), "TLong64 7");
    EXPECT_EQ(Describe(Variant(u"").Convert(Variant::TEmpty)), "TEmpty");
    // An empty variant becomes a null object reference, but its kind does change to TInterface.
    EXPECT_EQ(Describe(Variant().Convert(Variant::TInterface)), "TInterface");
    // No number turns into an error; TError is reached only from a value that already is one, as
    // the last check shows.
    EXPECT_EQ(Outcome([&] { return Describe(five.Convert(Variant::TError)); }), "E1");
    const Variant error(Common::Error(LINE_TAG, 7));
    EXPECT_EQ(error.Convert(Variant::TError).GetError().Code(), 7u);
}

TEST_F(VariantTest, ErrorsCarryTheirCodesAndTexts) {
    struct Case {
        std::function<void()> call;
        unsigned code;
        const char16_t* text;
    };
    // GetLong on a TLong64 fails even though 5 would fit, because getters never convert. In the
    // addition, 2 is first converted to TBool, so the message names TBool and not TLong.
    const Case cases[] = {
        {.call = [] { (void)Variant(5LL).GetLong(); },
         .code = 0xF0002,
         .text = u"Failed to get value of type \"TLong\" from variant value of type \"TLong64\"."},
        {.call = [] { (void)Variant(u"abc").ToLong(); },
         .code = 0xF0001,
         .text = u"Failed to convert from TString(\"abc\") to TLong."},
        {.call = [] { (void)Variant(2.5).ToInterface(); },
         .code = 0xF0001,
         .text = u"Failed to convert from TDouble(\"2.5\") to TInterface."},
        {.call = [] { (void)(Variant(true) + Variant(2)); },
         .code = 0xF0003,
         .text = u"Data type \"TBool\" does not support arithmetical operations."},
        {.call = [] { Variant(3).CheckWhatTypeIs(Variant::TString); },
         .code = 0xF0002,
         .text = u"Failed to get value of type \"TString\" from variant value of type \"TLong\"."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw; without it a missing error would pass
            // silently.
            ADD_FAILURE() << "no error for " << String(c.text);
        } catch (const Variant::Error& error) {
            EXPECT_EQ(error.Code(), c.code);
            std::u16string text;
            error.GetText(text);
            EXPECT_EQ(String(text), String(c.text));
            // A nonzero line shows that the error recorded where it was raised.
            EXPECT_NE(error.GetLineTag().line, 0u);
        }
    }
}

TEST_F(VariantTest, ArithmeticConvertsOneOperandAndChecksRanges) {
    struct Case {
        Variant a;
        char op;
        Variant b;
        const char* result;
    };
    // Between a TDouble and a TLong the left operand takes the right one's kind: 2.5 * 2 is
    // computed as 2 * 2 = 4, but 2 * 2.5 as 2.0 * 2.5 = 5. Two empty values need no conversion, so
    // they fail with E3 at the arithmetic, while 1 plus an empty value already fails with E1. The
    // range rows matter because signed overflow is undefined in C++; the last row shows that the
    // smallest value is itself allowed as an operand.
    const Case cases[] = {
        {.a = Variant(5),
         .op = '+',
         .b = Variant(u"7"),
         .result = "TLong 12"},  // the text joins the number's kind
        {.a = Variant(u"7"), .op = '+', .b = Variant(5), .result = "TLong 12"},
        {.a = Variant(u"2"),
         .op = '+',
         .b = Variant(u"3"),
         .result = "TDouble 5"},  // texts add as numbers
        {.a = Variant(std::string("4")), .op = '*', .b = Variant(u"2"), .result = "TDouble 8"},
        {.a = Variant(true), .op = '+', .b = Variant(2), .result = "E3"},  // 2 becomes a TBool
        {.a = Variant(2.5),
         .op = '*',
         .b = Variant(2),
         .result = "TLong 4"},  // 2.5 becomes TLong 2
        {.a = Variant(2), .op = '*', .b = Variant(2.5), .result = "TDouble 5"},
        {.a = Variant(Processor::Date(1000.0)),
         .op = '+',
         .b = Variant(Processor::Date(500.0)),
         .result = "TDouble 1500"},
        {.a = Variant(7), .op = '/', .b = Variant(2), .result = "TLong 3"},
        {.a = Variant(-7), .op = '/', .b = Variant(2), .result = "TLong -3"},  // toward zero
        {.a = Variant(7LL), .op = '-', .b = Variant(9LL), .result = "TLong64 -2"},
        {.a = Variant(u"abc"), .op = '+', .b = Variant(1), .result = "E1"},
        {.a = Variant(1), .op = '+', .b = Variant(), .result = "E1"},
        {.a = Variant(u"x"), .op = '+', .b = Variant(u"1"), .result = "E1"},
        {.a = Variant(), .op = '+', .b = Variant(), .result = "E3"},
        // Division by zero and results outside 64 bits are errors, not crashes.
        {.a = Variant(1), .op = '/', .b = Variant(0), .result = "E3"},
        {.a = Variant(1LL), .op = '/', .b = Variant(0LL), .result = "E3"},
        {.a = Variant(1.0), .op = '/', .b = Variant(0.0), .result = "E3"},
        {.a = Variant(u"1"), .op = '/', .b = Variant(u"0"), .result = "E3"},
        {.a = Variant(Processor::Date(1.0)),
         .op = '/',
         .b = Variant(Processor::Date(0.0)),
         .result = "E3"},
        {.a = Variant(LLONG_MIN), .op = '/', .b = Variant(-1LL), .result = "E3"},
        {.a = Variant(LONG_MIN), .op = '/', .b = Variant(-1L), .result = "E3"},
        {.a = Variant(LONG_MAX), .op = '+', .b = Variant(1L), .result = "E3"},
        {.a = Variant(LONG_MIN), .op = '-', .b = Variant(1L), .result = "E3"},
        {.a = Variant(LLONG_MAX), .op = '*', .b = Variant(2LL), .result = "E3"},
        {.a = Variant(LLONG_MIN),
         .op = '/',
         .b = Variant(1LL),
         .result = "TLong64 -9223372036854775808"},
    };
    for (const Case& c : cases) {
        const std::string result = Outcome([&] {
            switch (c.op) {
                case '+':
                    return Describe(c.a + c.b);
                case '-':
                    return Describe(c.a - c.b);
                case '*':
                    return Describe(c.a * c.b);
                // Division is the default, so a mistyped operator character in a row would
                // silently be tested as a division.
                default:
                    return Describe(c.a / c.b);
            }
        });
        EXPECT_EQ(result, c.result) << Describe(c.a) << " " << c.op << " " << Describe(c.b);
    }

    struct Unary {
        Variant value;
        const char* negated;
    };
    // The smallest integers have no positive counterpart, so negating them must fail. Dates and
    // texts are negated as doubles.
    const Unary unary[] = {
        {Variant(Processor::Date(5.0)), "TDouble -5"},
        {Variant(2.5), "TDouble -2.5"},
        {Variant(3), "TLong -3"},
        {Variant(3LL), "TLong64 -3"},
        {Variant(u"2"), "TDouble -2"},
        {Variant(true), "E3"},
        {Variant(LONG_MIN), "E3"},
        {Variant(LLONG_MIN), "E3"},
    };
    for (const Unary& u : unary) {
        EXPECT_EQ(Outcome([&] { return Describe(-u.value); }), u.negated) << Describe(u.value);
        // Unary plus keeps kind and value for each row, including TBool, which unary minus
        // refuses.
        EXPECT_EQ(Describe(+u.value), Describe(u.value));
    }
}

TEST_F(VariantTest, ComparisonsConvertAndNeverThrow) {
    // Two separate objects with the same key and a third with another key tell comparison by
    // content from comparison by address.
    const Variant item1(Object(1));
    const Variant sameKey(Object(1));
    const Variant otherKey(Object(2));
    enum Less { kNo, kYes, kAddressOrder };  // address order: one way or the other
    struct Case {
        Variant a;
        Variant b;
        bool equal;
        Less less;
    };
    // Doubles compare with a tolerance, since 0.1 + 0.2 is not exactly 0.3 in binary. A failed
    // conversion makes both equality and less-than false. Error values are unequal even with the
    // same code. For blocks and objects, equality looks at the content but less-than at the
    // address, so two equal blocks can still sort one before the other.
    const Case cases[] = {
        {.a = Variant(2.5), .b = Variant(3), .equal = false, .less = kYes},  // 2.5 becomes TLong 2
        {.a = Variant(3), .b = Variant(2.5), .equal = false, .less = kNo},
        {.a = Variant(1), .b = Variant(u"1.0"), .equal = true, .less = kNo},
        {.a = Variant(1),
         .b = Variant(u"abc"),
         .equal = false,
         .less = kNo},  // conversion fails: false
        {.a = Variant(0.1 + 0.2), .b = Variant(0.3), .equal = true, .less = kNo},
        {.a = Variant(u"a"), .b = Variant(u"b"), .equal = false, .less = kYes},
        {.a = Variant(std::string("a")),
         .b = Variant(std::string("b")),
         .equal = false,
         .less = kYes},
        {.a = Variant(false), .b = Variant(true), .equal = false, .less = kYes},
        {.a = Variant(5), .b = Variant(true), .equal = true, .less = kNo},  // 5 becomes TBool true
        {.a = Variant(), .b = Variant(), .equal = true, .less = kNo},
        {.a = Variant(Common::Error(LINE_TAG, 3)),
         .b = Variant(Common::Error(LINE_TAG, 3)),
         .equal = false,
         .less = kNo},
        {.a = Block("ab"), .b = Block("ab"), .equal = true, .less = kAddressOrder},
        {.a = Block("ab"), .b = Block("ac"), .equal = false, .less = kAddressOrder},
        {.a = item1, .b = item1, .equal = true, .less = kNo},
        {.a = item1,
         .b = sameKey,
         .equal = true,
         .less = kAddressOrder},  // the object's Compare decides
        {.a = item1, .b = otherKey, .equal = false, .less = kAddressOrder},
        {.a = Variant(ResultRef<Processor::Interface>()),
         .b = Variant(ResultRef<Processor::Interface>()),
         .equal = true,
         .less = kNo},
        {.a = Variant(LLONG_MIN), .b = Variant(LLONG_MAX), .equal = false, .less = kYes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << Describe(c.a) << " == " << Describe(c.b);
        // Allocation decides which address is lower, so the row can only demand that exactly one
        // of the two directions holds.
        if (c.less == kAddressOrder)
            EXPECT_NE(c.a < c.b, c.b < c.a) << Describe(c.a) << " < " << Describe(c.b);
        else
            EXPECT_EQ(c.a < c.b, c.less == kYes) << Describe(c.a) << " < " << Describe(c.b);
    }
}

TEST_F(VariantTest, HoldsObjectsAndBlocksByReference) {
    // Declared outside the block so that it outlives the variants and can still be read after they
    // are gone.
    test::Tracker tracker;
    {
        Variant first(ResultRef<Processor::Interface>(new test::Item(&tracker, 1)));
        Variant second = first;
        Variant third(first);
        // Giving one variant a new value drops only its own reference; second and third still hold
        // the object.
        first = Variant(4);
        second = second;  // self-assignment keeps the object
        EXPECT_EQ(tracker.destroyed, 0);
        AutoRef<Processor::Interface> object = second.GetInterface();
        // The three owners are second, third and the local reference; first gave up its share
        // above.
        EXPECT_EQ(test::Count(object), 3);
        EXPECT_TRUE(Processor::interface_cast<Processor::Compare>(second));
        // The object was stored through the base interface, so the recorded metaclass is that of
        // the base interface.
        EXPECT_EQ(second.GetObject()->metaclass, Processor::Interface::GetMetaClass());
    }
    // Exactly one destruction shows that the copies, the reassignment and the self-assignment
    // neither leaked a reference nor released one twice.
    EXPECT_EQ(tracker.destroyed, 1);

    // Kept through a Compare reference, the object answers Compare directly.
    ResultRef<Processor::Compare> compare(new test::Item(&tracker, 2));
    const Variant viaCompare(compare);
    EXPECT_EQ(
        static_cast<Processor::Compare*>(Processor::interface_cast<Processor::Compare>(viaCompare)),
        static_cast<Processor::Compare*>(compare));
    // A nonzero number holds no object, so the cast raises the conversion error instead of giving
    // null.
    EXPECT_EQ(Outcome([] {
                  return std::string(
                      Processor::interface_cast<Processor::Compare>(Variant(1)) ? "y" : "n");
              }),
              "E1");

    // A null block reference makes an empty variant, whereas a null object reference keeps a kind
    // of its own, as its refused ToString in the conversion table shows.
    EXPECT_EQ(Variant(ResultRef<Processor::Binary>()).GetType(), Variant::TEmpty);
    const Variant block = Block("abc");
    // Both calls must return the very same block, so converting a block to a block makes no copy.
    EXPECT_EQ(static_cast<Processor::Binary*>(block.GetBinary()),
              static_cast<Processor::Binary*>(block.ToBinary()));
}

TEST_F(VariantTest, AHeldObjectIsAskedForAnyOfItsInterfaces) {
    using Processor::BrowserItem;
    using Processor::TextInterface;
    test::Tracker tracker;
    const AutoRef<test::Item> item(new test::Item(&tracker, 7));
    // The variant holds a second reference to the item, next to the local one.
    const Variant held(ResultRef<BrowserItem>(static_cast<BrowserItem*>(item)));
    {
        // Stored as a browser item: that one directly, the others by query.
        const AutoRef<BrowserItem> asItem = Processor::interface_cast<BrowserItem>(held);
        const AutoRef<TextInterface> asText = Processor::interface_cast<TextInterface>(held);
        const AutoRef<Processor::Compare> asCompare =
            Processor::interface_cast<Processor::Compare>(held);
        // Each pointer is compared within its own interface type, because the base parts of one
        // object may lie at different addresses.
        EXPECT_EQ(static_cast<BrowserItem*>(asItem), static_cast<BrowserItem*>(item));
        EXPECT_EQ(static_cast<TextInterface*>(asText), static_cast<TextInterface*>(item));
        EXPECT_EQ(static_cast<Processor::Compare*>(asCompare),
                  static_cast<Processor::Compare*>(item));
        // Five owners: the local item, the variant, and the three references obtained by casting.
        EXPECT_EQ(test::Count(asItem), 5);
    }
    // An object that lacks the interface asked for gives null, not an error.
    EXPECT_FALSE(Processor::interface_cast<Processor::Browser>(held));
    // The three cast results released their references at the end of the block, and the failed
    // cast left none behind.
    EXPECT_EQ(test::Count(static_cast<BrowserItem*>(item)), 2);

    // Kinds without an object: nothing for a zero, the conversion error else.
    EXPECT_FALSE(Processor::interface_cast<TextInterface>(Variant(0)));
    EXPECT_FALSE(Processor::interface_cast<TextInterface>(Variant()));
    EXPECT_EQ(
        Outcome([] {
            return std::string(Processor::interface_cast<TextInterface>(Variant("x")) ? "y" : "n");
        }),
        "E1");
}

TEST_F(VariantTest, KindNamesComeFromTheStringEnumeration) {
    EXPECT_EQ(Variant::TypeToString(Variant::TIdentifier), "TIdentifier");
    EXPECT_EQ(Variant::TypeToString(Variant::TEmpty), "TEmpty");
    // The value 12 is one past TEmpty. The error comes from the enumeration lookup, so it is
    // caught as the common type and carries that lookup's code.
    try {
        (void)Variant::TypeToString(static_cast<Variant::Type>(12));
        ADD_FAILURE();
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x10073u);
        EXPECT_STREQ(error.GetAStringField("ErrorValue"), "12");
    }
}

}  // namespace
