/*
 * Expands placeholders in message patterns and compares the complete output, through three
 * entries: the free function DoMessageFormat, an object from CreateMessageFormat, and a
 * MessageFormatICU owned by the test. A placeholder names an argument by index and may add a
 * keyword, which selects a registered subformat, and a style, which goes to that subformat. The
 * tests cover the pattern grammar, output into strings and fixed buffers, replacement of a
 * subformat, the nesting limit, concurrent use and a change of locale. Expected numbers carry
 * English digit grouping, so they depend on the locale of the fixture.
 */
#include "processor/format/form_msi.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/icu_locale.h"

namespace {

using Processor::String;
using Processor::Variant;

class MessageFormatTest : public test::EnglishLocaleTest {};

// What the formatter cannot resolve, such as a missing argument, a negative or oversized index or
// an unclosed brace, comes out as text and does not stop the rest of the pattern.
TEST_F(MessageFormatTest, PatternLanguage) {
    struct Case {
        const char16_t* pattern;
        std::vector<Variant> args;
        const char16_t* text;
    };
    // Two arguments make 0 and 1 the valid indexes, so 3, 5 and -1 test the range on both sides.
    const std::vector<Variant> ab = {Variant(u"a"), Variant(u"b")};
    const Case cases[] = {
        {.pattern = u"{0}", .args = {}, .text = u"{0}"},
        {.pattern = u"{5,number}",
         .args = ab,
         .text = u"{5}"},  // a missing argument stays as written, parts dropped
        {.pattern = u"{3,choice,0#a|1#b}", .args = ab, .text = u"{3}"},
        {.pattern = u"{-1}", .args = ab, .text = u"{-1}"},
        {.pattern = u"{99999999999}", .args = ab, .text = u"{99999999999}"},
        {.pattern = u"Copy {0} of {1}", .args = ab, .text = u"Copy a of b"},
        {.pattern = u"Copy {0} of {1}.", .args = ab, .text = u"Copy a of b."},
        {.pattern = u"plain \uF800x\uF800 text",
         .args = {},
         .text = u"plain x text"},  // toggles disappear
        {.pattern = u"\uF800{0}\uF800", .args = ab, .text = u"{0}"},
        {.pattern = u"a}b,c", .args = {}, .text = u"a}b,c"},
        {.pattern = u"{ 1 }", .args = ab, .text = u"b"},
        {.pattern = u"{ 1 }", .args = {Variant(u"a")}, .text = u"{ 1 }"},
        {.pattern = u"{x}", .args = ab, .text = u"a"},  // no digits read as 0
        {.pattern = u"{}", .args = ab, .text = u"a"},
        {.pattern = u"{0,no_such_keyword}",
         .args = {Variant(1234)},
         .text = u"1,234"},  // the default form
        {.pattern = u"{0,,x}", .args = {Variant(1234)}, .text = u"1,234"},
        {.pattern = u"{0,number,integer,#,##0}",
         .args = {Variant(1234567)},
         .text = u"1234567"},  // pattern "###0"
        {.pattern = u"{0,number,hex}", .args = {Variant(255)}, .text = u"FF"},
        {.pattern = u"{0,number, hex }",
         .args = {Variant(255)},
         .text = u"255"},  // the style is taken as written
        {.pattern = u"{0, number ,hex}",
         .args = {Variant(255)},
         .text = u"FF"},  // the keyword is trimmed
        {.pattern = u"Previous {0,choice,0#no entries|1#one entry|1<{0} entries}",
         .args = {Variant(5L)},
         .text = u"Previous 5 entries"},
        {.pattern = u"Previous {0,choice,0#no entries|1#one entry|1<{0} entries}",
         .args = {Variant(1L)},
         .text = u"Previous one entry"},
        {.pattern = u"abc {0",
         .args = ab,
         .text = u"abc {0"},  // an unfinished placeholder stays as written
        {.pattern = u"abc {0,choice,1#{1", .args = ab, .text = u"abc {0,choice,1#{1"},
    };
    for (const Case& c : cases) {
        // For an empty args vector data() may be null, and the count of 0 is then all the
        // formatter has to go by.
        EXPECT_EQ(Processor::DoMessageFormat(String(c.pattern), c.args.data(),
                                             static_cast<int>(c.args.size())),
                  String(c.text))
            << String(c.pattern);
    }
}

TEST_F(MessageFormatTest, AppendsAndCopiesIntoBuffersThatFit) {
    auto format = Processor::CreateMessageFormat();
    String out(u"X: ");
    const Variant arg(u"abc");
    // The String overload appends and returns the length of the whole string, not of the added
    // part: 3 for "X: " plus 5 for "<abc>" gives 8.
    EXPECT_EQ(format->Format(out, String(u"<{0}>"), &arg, 1), 8);
    EXPECT_EQ(out, String(u"X: <abc>"));
    // The four characters of " 1/z" bring the total from 8 to 12.
    EXPECT_EQ(format->DoFormat(out, String(u" {0}/{1}"), Variant(1), Variant(u"z")), 12);
    EXPECT_EQ(out, String(u"X: <abc> 1/z"));

    const std::u16string pattern = u"<{0}>";
    // The "#" filling shows which elements a call has written.
    Processor::Char buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // The result is the needed length without the terminator, 5, whether or not the text fits.
    // Capacity must include the terminator, so 4 fails and 6 is just enough.
    EXPECT_EQ(format->Format(buffer, 4, pattern.data(), pattern.size(), &arg, 1), 5);
    EXPECT_EQ(buffer[0], u'#');  // too small: nothing copied
    EXPECT_EQ(format->Format(buffer, 6, pattern.data(), pattern.size(), &arg, 1), 5);
    // Seven units cover the five of the text, the terminator and the first untouched "#". The
    // length is given because the literal contains a null character, which would otherwise end it.
    EXPECT_EQ(std::u16string(buffer, 7), std::u16string(u"<abc>\0#", 7));
}

// Counts its own destruction.
class SubformatProbe : public Processor::SubformatBase {
  public:
    // The counter is borrowed and written in the destructor, so it must outlive the probe.
    explicit SubformatProbe(int* destroyed) : destroyed_(destroyed) {}
    ~SubformatProbe() override { ++*destroyed_; }
    int DoIt(const Variant*, String& out, String*) override {
        out.append(String(u"probe"));
        return out.length();
    }

  private:
    int* destroyed_;
};

TEST_F(MessageFormatTest, RegisteringAKeywordAgainReplacesTheSubformat) {
    // Declared outside the block because the destructor of format still counts into it.
    int destroyed = 0;
    {
        Processor::MessageFormatICU format;
        format.Register(String(u"number"), std::make_unique<SubformatProbe>(&destroyed));
        format.Register(String(u"number"), std::make_unique<SubformatProbe>(&destroyed));
        // The second registration destroys the first probe at once; it is not kept until the
        // format goes away.
        EXPECT_EQ(destroyed, 1);
        String out;
        const Variant arg(1);
        format.Format(out, String(u"{0,number}"), &arg, 1);
        EXPECT_EQ(out, String(u"probe"));
    }
    // The format owned the second probe and destroyed it at the end of the block.
    EXPECT_EQ(destroyed, 2);
}

// Placeholders nest to a fixed depth; deeper braces are text, and no pattern
// can run the stack out.
TEST_F(MessageFormatTest, NestingIsBounded) {
    // Wraps "x" from the inside out: depth 2 gives "{0,choice,0#{0,choice,0#x}}".
    auto nested = [](int depth) {
        std::u16string pattern = u"x";
        for (int i = 0; i < depth; ++i)
            pattern = u"{0,choice,0#" + pattern + u"}";
        return String(pattern);
    };
    // Zero equals the limit of each choice, so every level selects its alternative and the
    // innermost "x" can reach the output.
    const Variant zero(0);
    EXPECT_EQ(Processor::DoMessageFormat(nested(Processor::MessageFormatICU::kMaxNesting), zero),
              String(u"x"));
    const String deeper =
        Processor::DoMessageFormat(nested(Processor::MessageFormatICU::kMaxNesting + 1), zero);
    // One level too many leaves some text unexpanded. Which text that is stays open here.
    EXPECT_NE(deeper, String(u"x"));

    const String hostile(std::u16string(200000, u'{') + std::u16string(200000, u'}'));
    const String out = Processor::DoMessageFormat(hostile, zero);
    EXPECT_GT(out.length(), 0);
}

TEST_F(MessageFormatTest, ThreadsFormatAtTheSameTime) {
    std::vector<std::thread> threads;
    // One counter per thread: the threads write to different elements, so no lock is needed, and
    // the vector must not be resized while they run.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                // The ranges of the threads do not overlap, for example 3000007 for t = 3 and i =
                // 7, so a text mixed up between threads shows as a mismatch.
                const long value = 1000000L * t + i;
                const String expected = Processor::DoMessageFormat(String(u"{0}"), Variant(value));
                const String text =
                    Processor::DoMessageFormat(String(u"{0} {1,size} {2,choice,0#none|0<some}"),
                                               Variant(value), Variant(1536), Variant(i % 2));
                const String wanted =
                    String(expected + u" 1.5 KB " + (i % 2 != 0 ? u"some" : u"none"));
                // Reading the grouped text back as a number runs the parsing side concurrently as
                // well.
                if (text != wanted || Variant(expected).ToLong() != value)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : failures)
        EXPECT_EQ(count, 0);
}

TEST_F(MessageFormatTest, FollowsTheDefaultLocaleAndSurvivesNestedCalls) {
    EXPECT_EQ(Processor::DoMessageFormat(String(u"{0}"), Variant(1234567)), String(u"1,234,567"));
    {
        test::ScopedIcuLocale german("de_DE");
        // The same call on the same thread now groups with dots, so a number format kept from the
        // English call above must not be reused.
        EXPECT_EQ(Processor::DoMessageFormat(String(u"{0}"), Variant(1234567)),
                  String(u"1.234.567"));
    }
    // An argument that cannot be read as a size raises a variant error inside
    // the formatter; its message is formatted while the formatter is busy.
    EXPECT_EQ(Processor::DoMessageFormat(String(u"[{0,size}] {1}"), Variant(u"abc"), Variant(2)),
              String(u"[] 2"));
}

// Leading white space and one sign are accepted and reading stops at the first character that is
// no digit. Values beyond the range of int are clamped to its nearest end.
TEST_F(MessageFormatTest, AtoIReadsLikeC) {
    struct Case {
        const char16_t* text;
        int value;
    };
    const Case cases[] = {
        {u"  42x", 42},
        {u"-7", -7},
        {u"+3", 3},
        {u"x1", 0},
        {u"", 0},
        {u"\t\n5", 5},
        {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Processor::AtoI(String(c.text)), c.value) << String(c.text);
}

}  // namespace
