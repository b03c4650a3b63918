/*
 * Pins down how the converters turn UTF-16 text into bytes and back, including lenient, lossy and
 * failing cases. Most tests go through two helpers that size a buffer, call the raw-buffer Convert
 * and trim the result to the returned count. Overloads that take a String follow rules of their
 * own for appending and for the returned length, so they are tested directly.
 */
#include "processor/convert/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "processor/convert/converter_encode.h"
#include "processor/convert/converter_fast.h"
#include "processor/convert/converter_icu.h"
#include "tests/support/icu_print.h"

namespace {

using Processor::CreateConverter;
using Processor::String;

// The buffer length is an upper bound and the count returned by Convert gives the real size. A
// failed conversion returns 0 and so appears as an empty string.
std::string Narrow(Processor::Converter& converter, const std::u16string& text) {
    std::string out(static_cast<std::size_t>(converter.GetBufferLength(text.data(), text.size())),
                    '\0');
    out.resize(static_cast<std::size_t>(
        converter.Convert(out.data(), out.size(), text.data(), text.size())));
    return out;
}

// The capacity is chosen by the caller and not asked of the converter. Output beyond it is cut
// off, so a test with long text has to pass a larger value.
std::u16string Widen(Processor::Converter& converter, const std::string& bytes,
                     std::size_t capacity = 64) {
    std::u16string out(capacity, u'\0');
    out.resize(static_cast<std::size_t>(
        converter.Convert(out.data(), out.size(), bytes.data(), bytes.size())));
    return out;
}

TEST(ConverterTest, FactoryMakesEachTypeAndNothingForUnknownOnes) {
    // The second argument must not decide whether a converter is made, so both values are tried
    // for each type. Type 5 is the first value past the known ones.
    for (int type = 0; type <= 4; ++type) {
        EXPECT_NE(CreateConverter(static_cast<Processor::cnv_type>(type), true), nullptr) << type;
        EXPECT_NE(CreateConverter(static_cast<Processor::cnv_type>(type), false), nullptr) << type;
    }
    EXPECT_EQ(CreateConverter(static_cast<Processor::cnv_type>(5)), nullptr);
}

TEST(ConverterTest, Utf8WritesEachUnitOnItsOwn) {
    const auto utf8 = CreateConverter(Processor::CNV_UTF8);
    EXPECT_EQ(Narrow(*utf8, u"A\u00E9"), "A\xC3\xA9");
    EXPECT_EQ(Narrow(*utf8, u"\u20AC"), "\xE2\x82\xAC");
    // The character is the pair D83D DE00. Each half is written separately, as ED A0 BD and ED B8
    // 80, where standard UTF-8 would use a single four-byte form.
    EXPECT_EQ(Narrow(*utf8, u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");  // two 3-byte forms
    // Reserves four bytes per unit, 3 * 4 = 12, although a single unit above takes three at most.
    EXPECT_EQ(utf8->GetBufferLength(String(u"abc")), 12);
}

TEST(ConverterTest, Utf8ReadsLenientlyOneUnitPerSequence) {
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    // The four-byte form decodes to 0x1F600, of which the unit keeps 0xF600. C0 AF carries the
    // bits of 0x2F, the slash. The null unit is built by count, because a literal would end at it
    // and compare as empty.
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", u"\uF600"},                         // four-byte form: low 16 bits only
        {std::string("\xC0\x80", 2), std::u16string(1, u'\0')},  // overlong accepted
        {"\xC0\xAF", u"/"},
        {"\x80", u"\u0080"},
        {"\xFF", u"\u00FF"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},  // what the writer makes comes back
        {"a\xE2\x82", u"a\uFFFD"},                    // cut off: never read past the end
    };
    const auto utf8 = CreateConverter(Processor::CNV_UTF8);
    for (const Case& c : cases)
        EXPECT_EQ(Widen(*utf8, c.bytes), c.units);
    EXPECT_EQ(Widen(*utf8, "hello", 2), u"he");
}

TEST(ConverterTest, StringConversionAppendsExceptThroughIcu) {
    struct Case {
        std::unique_ptr<Processor::Converter> converter;
        const char16_t* expected;
    };
    Case cases[] = {
        {CreateConverter(Processor::CNV_UTF8), u"abxy"},
        {Processor::CreateFastConverter(), u"abxy"},
        {CreateConverter("iso-8859-1"), u"xy"},
    };
    for (Case& c : cases) {
        // The text starts out filled, so that appending and replacing give different results.
        String text(u"ab");
        c.converter->Convert(text, "xy", 2);
        EXPECT_EQ(text, String(c.expected));
    }
}

TEST(ConverterTest, FastKeepsTheLowByte) {
    const auto fast = Processor::CreateFastConverter();
    // 0x0141 loses its high byte and leaves 0x41, the letter A.
    EXPECT_EQ(Narrow(*fast, u"\u0141"), "A");
    EXPECT_EQ(Widen(*fast, "\xE9"), u"\u00E9");
    EXPECT_EQ(Widen(*fast, "abcdef", 3), u"abc");
}

TEST(ConverterTest, IcuConverterHandlesUnassignedCharactersAsAsked) {
    const auto latin1 = CreateConverter("iso-8859-1");
    // U+0141 does not exist in ISO-8859-1, so the middle character shows which behaviour is in
    // force.
    const std::u16string text = u"a\u0141b";
    EXPECT_EQ(Narrow(*latin1, text),
              "a\x1A"
              "b");  // substitution by default
    EXPECT_TRUE(latin1->SetUnassignedBehaviour(Processor::CNV_ERR_SKIP));
    EXPECT_EQ(Narrow(*latin1, text), "ab");
    // Stopping fails the whole conversion: the a before the unassigned character is not returned
    // either.
    EXPECT_TRUE(latin1->SetUnassignedBehaviour(Processor::CNV_ERR_STOP));
    EXPECT_EQ(Narrow(*latin1, text), "");
    EXPECT_FALSE(latin1->SetUnassignedBehaviour(static_cast<Processor::cnv_error_behaviour>(3)));

    char small[2];
    // Three bytes do not fit into two. The raw overload answers 0, while the String overload
    // returns the length needed, so its result may exceed the buffer and must not be taken as the
    // number of bytes written.
    EXPECT_EQ(latin1->Convert(small, sizeof small, u"abc", 3), 0);       // too small: failure
    EXPECT_EQ(latin1->Convert(small, sizeof small, String(u"abc")), 3);  // full length
    EXPECT_EQ(Widen(*latin1, "\xE9"), u"\u00E9");
}

TEST(ConverterTest, UnknownCodePageConvertsNothing) {
    const auto none = CreateConverter("no-such-code-page");
    // An unknown name still gives an object; the failure only shows in the zero results of its
    // calls.
    ASSERT_NE(none, nullptr);
    char bytes[8];
    Processor::Char units[8];
    EXPECT_EQ(none->GetBufferLength(String(u"abc")), 0);
    EXPECT_FALSE(none->SetUnassignedBehaviour(Processor::CNV_ERR_SKIP));
    EXPECT_EQ(none->Convert(bytes, sizeof bytes, u"abc", 3), 0);
    EXPECT_EQ(none->Convert(units, 8, "abc", 3), 0);
    String text(u"old");
    EXPECT_EQ(none->Convert(text, "abc", 3), 3);  // ICU's default converter instead
    EXPECT_EQ(text, String(u"abc"));
}

TEST(ConverterTest, StandardCodePagesAreSeparateCopies) {
    const auto dos = CreateConverter(Processor::CNV_DOS);
    const auto linux = CreateConverter(Processor::CNV_LINUX);
    // The same character has a different byte in each code page, which proves that the two
    // converters are not interchangeable.
    EXPECT_EQ(Narrow(*dos, u"\u00E9"), "\x82");
    EXPECT_EQ(Narrow(*linux, u"\u00E9"), "\xE9");

    // A behaviour set on one standard converter changes no other.
    const auto other = CreateConverter(Processor::CNV_LINUX);
    EXPECT_TRUE(linux->SetUnassignedBehaviour(Processor::CNV_ERR_SKIP));
    EXPECT_EQ(Narrow(*linux, u"a\u0141"), "a");
    EXPECT_EQ(Narrow(*other, u"a\u0141"), "a\x1A");
}

TEST(ConverterTest, StandardConvertersWorkOnManyThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed. The counts are read after all threads have been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                const auto dos = CreateConverter(Processor::CNV_DOS);
                const std::u16string text = u"\u00E9t\u00E9 " + std::u16string(1, u'a' + i % 26);
                const std::string bytes = Narrow(*dos, text);
                if (bytes != "\x82t\x82 " + std::string(1, static_cast<char>('a' + i % 26)) ||
                    Widen(*dos, bytes) != text)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : failures)
        EXPECT_EQ(count, 0);
}

TEST(ConverterTest, PrintableFormIsFixedAndRoundTrips) {
    Processor::ConverterEncode encode;
    // Stored texts depend on the alphabet and the table: this must never change.
    EXPECT_EQ(Narrow(encode, u"Ab"), "dC9c9GC8E");
    EXPECT_EQ(Processor::ConverterEncode::RANDOMS.back(), 34751);
    EXPECT_EQ(Narrow(encode, u"").size(), 3u);

    std::u16string longText;
    for (int i = 0; i < 5000; ++i)  // past the end of the mixing table
        longText.push_back(static_cast<char16_t>(i * 37));
    // Units that well-formed text would not normally hold: a noncharacter, a null and half a
    // surrogate pair. The printable form must keep them all.
    const std::u16string odd = {u'\uFFFF', u'\0', static_cast<char16_t>(0xD800)};
    for (const std::u16string& text : {std::u16string(u"x"), odd, longText}) {
        const std::string form = Narrow(encode, text);
        // Three characters for the type and three for each unit, so "Ab" above takes 9 and empty
        // text still takes 3.
        EXPECT_EQ(form.size(), 3 * text.size() + 3);
        EXPECT_EQ(Widen(encode, form, text.size() + 1), text);
        for (char c : form)
            EXPECT_NE(std::string(Processor::ConverterEncode::CODES).find(c), std::string::npos);
    }
    EXPECT_EQ(Widen(encode, Narrow(encode, u"")), u"");
    // The Q makes 13 characters, which is four whole groups and one left over.
    EXPECT_EQ(Widen(encode, Narrow(encode, u"abc") + "Q"), u"abc");  // leftover ignored
    EXPECT_EQ(Widen(encode, Narrow(encode, u"abc"), 2), u"ab");

    // The form starts with the type it was written for, and a converter of another type reads
    // nothing from it.
    Processor::ConverterEncode otherType(2);
    EXPECT_EQ(Widen(otherType, Narrow(encode, u"abc")), u"");

    char room[7];
    // Seven places hold the type and one unit, 3 + 3 = 6. The last place stays unused because a
    // unit is never written in part. Two places cannot even hold the type.
    EXPECT_EQ(encode.Convert(room, sizeof room, u"abc", 3), 6);  // type and one unit
    EXPECT_EQ(encode.Convert(room, 2, u"abc", 3), 0);
}

}  // namespace
