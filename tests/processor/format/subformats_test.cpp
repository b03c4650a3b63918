/*
 * Runs single placeholders through DoMessageFormat and compares the text each subformat writes:
 * choice, concord, ellipsis, path_ellipsis, number, size, date, time and error, then the default
 * form used without a keyword. Tables of cases go through Check, which formats one argument per
 * pattern. The kind of value held by the Variant decides how it is read, so literal types such as
 * 5L or 2.5 matter. Small helper types supply an error with a field of its own and objects that
 * give their name through a member list.
 */
#include "processor/format/subformats.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/error_record.h"
#include "processor/utils/member_list.h"
#include "tests/processor/gc/test_objects.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::AutoRef;
using Processor::ResultRef;
using Processor::String;
using Processor::Variant;

class SubformatTest : public test::EnglishLocaleTest {};

struct Case {
    const char16_t* pattern;
    Variant arg;
    const char16_t* text;
};

// A mismatch does not end the loop; the pattern is printed so that the failing row can be found.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(Processor::DoMessageFormat(String(c.pattern), c.arg), String(c.text))
            << String(c.pattern);
    }
}

// An alternative is a limit, an operator and a text. "#" matches an equal value, "<" a greater one
// and "#>" one up to the limit, so with "2#>le|2<gt" 2 gives "le" and 3 gives "gt". The first
// match wins, but the search goes on while the output is still empty: "1#|1#second" gives "second"
// alone, yet after a leading "x" it stops at the empty text.
TEST_F(SubformatTest, ChoiceAlternatives) {
    Check({
        {u"{0,choice,0#Off|0<On}", Variant(0L), u"Off"},
        {u"{0,choice,0#Off|0<On}", Variant(3L), u"On"},
        {u"{0,choice,0#Primary|0<Secondary}", Variant(1), u"Secondary"},
        {u"{0,choice,0#Full|1#Incremental|2#Differential|3#Edited}", Variant(5L), u""},
        {u"{0,choice,0#empty|0<set}", Variant(u""), u"empty"},  // a text's length
        {u"{0,choice,0#empty|0<set}", Variant(u"ab"), u"set"},
        {u"{0,choice,0#no|1#yes}", Variant(true), u"yes"},
        {u"{0,choice,0.5<half}", Variant(0.7), u"half"},  // the limit is truncated to 0
        {u"{0,choice,1# one}", Variant(1), u" one"},      // the blank belongs to the text
        {u"{0,choice,  1#x}", Variant(1), u"x"},          // blanks before the limit are dropped
        {u"{0,choice,1#a<b#c>d\u2264}", Variant(1), u"a<b#c>d\u2264"},
        {u"{0,choice,1#a\uF800|\uF800b|2#c}", Variant(1), u"a|b"},  // a protected "|"
        {u"{0,choice,<x}", Variant(1), u"x"},  // "<" where the limit is read is the operator
        {u"{0,choice,2#>le|2<gt}", Variant(1), u"le"},
        {u"{0,choice,2#>le|2<gt}", Variant(2), u"le"},
        {u"{0,choice,2#>le|2<gt}", Variant(3), u"gt"},
        {u"{0,choice,1\u2264one}", Variant(1), u"one"},
        {u"{0,choice,1#|1#second}", Variant(1), u"second"},  // empty text, empty output
        {u"x{0,choice,1#|1#second}", Variant(1), u"x"},
        {u"{0,choice,0#a|0<b}", Variant(), u""},      // kinds without a number write nothing
        {u"{0,choice,abc#a|0<b}", Variant(0), u"a"},  // an unreadable limit is 0
    });
}

// The number before "#" is a grammatical form and not the value: in English, 1 has form 0 and
// everything else here, including 0 and 1.5, has form 1.
TEST_F(SubformatTest, ConcordForms) {
    Check({
        {u"{0,concord,0#file|1#files}", Variant(1), u"file"},
        {u"{0,concord,0#file|1#files}", Variant(0), u"files"},
        {u"{0,concord,0#file|1#files}", Variant(2), u"files"},
        {u"{0,concord,0#file|1#files}", Variant(1.5), u"files"},
        {u"{0,concord,5#x|7#last}", Variant(1), u"last"},  // no form matches: the last text
    });
    struct Amount {
        double x;
        int form;
    };
    // In this rule the last digits decide: 1, 21 and 101 give form 0, 2 to 4 and 22 give form 1,
    // and 5, 20 and 0 give form 2. Endings such as 11, 12 and 14 also give form 2, so 111 differs
    // from 101. A fraction takes form 1, and the sign is ignored.
    const Amount threeForms[] = {{1, 0},  {21, 0},  {101, 0}, {2, 1},   {3, 1},  {4, 1},
                                 {22, 1}, {5, 2},   {11, 2},  {12, 2},  {14, 2}, {20, 2},
                                 {25, 2}, {111, 2}, {0, 2},   {1.5, 1}, {-21, 0}};
    for (const Amount& a : threeForms)
        EXPECT_EQ(Processor::SubformatConcord::getAmount(a.x, 0), a.form) << a.x;
    // The one-argument call follows the language, so 21 gets form 1 here although the rule above
    // gives it form 0.
    EXPECT_EQ(Processor::SubformatConcord::getAmount(1), 0);  // English: two forms
    EXPECT_EQ(Processor::SubformatConcord::getAmount(21), 1);
}

// The limit includes the three dots but not text before the placeholder. Limit 12 leaves 9
// characters, just "hello big"; limit 11 leaves 8, which would split "big", so the cut moves back
// to the blank. A limit of 3 has no room beside the dots and leaves the text whole. Paths lose
// whole middle parts: "/home/.../c/file.txt" has exactly 20 characters.
TEST_F(SubformatTest, Shortening) {
    Check({
        {u"{0,ellipsis,10}", Variant(u"abcdefghijklmnop"), u"abcdefg..."},
        {u"{0,ellipsis,3}", Variant(u"abcdefghijklmnop"), u"abcdefghijklmnop"},
        {u"{0,ellipsis,16}", Variant(u"abcdefghijklmnop"), u"abcdefghijklmnop"},
        {u"{0,ellipsis,12}", Variant(u"hello big world"), u"hello big..."},
        {u"{0,ellipsis,11}", Variant(u"hello big world"), u"hello ..."},
        {u"Name: {0,ellipsis,10}", Variant(u"abcdefghijklmnop"), u"Name: abcdefg..."},
        {u"{0,ellipsis,5}", Variant(123456789), u"12..."},  // any value, as text
        {u"{0,path_ellipsis,20}", Variant(u"/home/user/a/b/c/file.txt"), u"/home/.../c/file.txt"},
        {u"{0,path_ellipsis,25}", Variant(u"/home/user/a/b/c/file.txt"),
         u"/home/user/.../c/file.txt"},
        {u"{0,path_ellipsis,1}", Variant(u"/home/file.txt"), u"/home/file.txt"},  // 2 separators
        {u"{0,path_ellipsis,3}", Variant(u"/a/b/c"), u"/.../c"},  // nothing fits: the last try
        {u"{0,path_ellipsis,12}", Variant(u"C:\\dir\\sub\\x\\f.txt"), u"C:\\...\\f.txt"},
    });
}

TEST_F(SubformatTest, NumbersSizesAndDates) {
    // Dates and times are expected in UTC, so the zone of the machine must not take part.
    test::ScopedIcuTimeZone zone(u"UTC");
    // The type long is essential: the same number as long long or double would be taken as
    // milliseconds, which is why those cases multiply by 1000.
    const long seconds = 1688212800;  // 2023-07-01 12:00:00 UTC
    // A size unit of KB is 1024 bytes, so 1536 gives "1.5 KB" and 1536 * 1024 gives "1,536 KB".
    // Values that a style cannot use, such as 2.5 for hex, write nothing.
    Check({
        {u"{0,number,hex}", Variant(255), u"FF"},
        {u"{0,number,simple}", Variant(1234567), u"1234567"},
        {u"{0,number}", Variant(1234567), u"1,234,567"},
        {u"{0,number,integer,#,##0.00}", Variant(1234567), u"1234567.00"},
        {u"{0,number,hex}", Variant(2.5), u""},
        {u"{0,size}", Variant(1536), u"1.5 KB"},
        {u"{0,size,KB}", Variant(1536 * 1024), u"1,536 KB"},
        {u"{0,size,bytes}", Variant(5), u"5 bytes"},
        {u"{0,size}", Variant(u"2048"), u"2 KB"},
        {u"{0,size}", Variant(u"many"), u""},
        {u"{0,date,long}", Variant(Processor::Date(seconds)), u"July 1, 2023"},
        {u"{0,date,full}", Variant(seconds * 1000.0), u"Saturday, July 1, 2023"},
        {u"{0,date}", Variant(seconds), u"7/1/23"},           // TLong counts seconds
        {u"{0,date}", Variant(seconds * 1000LL), u"7/1/23"},  // TLong64 milliseconds
        {u"{0,date}", Variant(u"yesterday"), u"yesterday"},
        {u"{0,date}", Variant(true), u""},
    });
    const String time = Processor::DoMessageFormat(String(u"{0,time,medium}"), Variant(seconds));
    // Only the start is compared, because the blank ICU writes before the day period differs
    // between its releases.
    EXPECT_EQ(time.indexOf(String(u"12:00:00")), 0) << time;
    // One cached format per subformat: another style replaces it.
    const String both =
        Processor::DoMessageFormat(String(u"{0,date,long} {0,date}"), Variant(seconds));
    EXPECT_EQ(both, String(u"July 1, 2023 7/1/23"));
}

// A record with a UTF-16 field "path".
class PathError final : public Common::ErrorRecord<PathError> {
  public:
    // Creates the record with room for the path behind it, copies the path there and hands the
    // record over to the returned Error.
    static Common::Error Make(unsigned code, const char16_t* path) {
        // The terminator is included and a char16_t has 2 bytes: "/tmp/x" needs (6 + 1) * 2 = 14.
        const std::size_t bytes = (std::char_traits<char16_t>::length(path) + 1) * 2;
        PathError* record = Create(bytes, Common::LineTag{0x77, "src/f.cpp", "Open", 12}, code);
        std::memcpy(record->Payload(), path, bytes);
        return Common::Error::FromNewRecord(record);
    }
    // The result points into the record itself, so it is valid only while the record lives. It can
    // be read as a terminated string because Make copied the terminator.
    const char16_t* GetWString(const char* name) const noexcept override {
        return std::strcmp(name, "path") == 0 ? PayloadAs<char16_t>() : nullptr;
    }
    // Names the fields that the full error text prints, here as the line with path = "/tmp/x".
    const char* GetFieldList() const noexcept override { return "path"; }

  private:
    // The constructor is private, so the base class needs friendship to build the record in
    // Create.
    friend ErrorRecord;
    PathError(const Common::LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

TEST_F(SubformatTest, ErrorStyles) {
    const Variant fileError(PathError::Make(0x40005, u"/tmp/x"));
    // Without a style the error keyword writes nothing, whereas a plain "{0}" writes the full
    // form: message, code, fields, then function, file and line from the LineTag.
    Check({
        {u"{0,error,code}", fileError, u"0x40005"},
        {u"{0,error,tag}", fileError, u"0x77"},
        {u"{0,error,message}", fileError, u"Error seeking in the file."},
        {u"{0,error,field,path}", fileError, u"/tmp/x"},
        {u"{0,error,field,size}", fileError, u"0"},  // a missing field reads as number 0
        {u"{0,error}", fileError, u""},
        {u"{0,error,code}", Variant(5), u""},
        {u"Failed: {0,error,full}", fileError,
         u"Failed: Error seeking in the file. (0x40005)\n    path = \"/tmp/x\"\n    Open : "
         u"src/f.cpp(12)"},
        {u"Failed: {0}", fileError,
         u"Failed: Error seeking in the file. (0x40005)\n    path = \"/tmp/x\"\n    Open : "
         u"src/f.cpp(12)"},
    });
}

// An object that names itself through its member list.
class Named : public virtual Processor::MemberList {
  public:
    explicit Named(Variant name, bool hasName = true) : name_(std::move(name)), hasName_(hasName) {}
    // The name takes two steps: this returns a property object, and its GetValue then gives the
    // Variant. A null result means that there is no such member.
    ResultRef<Processor::Interface> GetMember(const char* member) const override {
        if (!hasName_ || std::strcmp(member, "Name") != 0)
            return nullptr;
        return ResultRef<Processor::Interface>(new Property(name_));
    }
    // Appears in angle brackets, as "<disk>", when the name is not a text.
    std::string GetDescription() const override { return "disk"; }

  private:
    class Property : public virtual Processor::PropertyRead {
      public:
        explicit Property(Variant value) : value_(std::move(value)) {}
        Variant GetValue() const override { return value_; }

      private:
        Variant value_;
    };

    Variant name_;
    bool hasName_;
};

TEST_F(SubformatTest, DefaultFormByKind) {
    ResultRef<Processor::Binary> block(new Processor::Binary(2));
    const Processor::Date when(1700000000000.0);
    // The expected date comes from the short format itself, since this test sets no time zone. The
    // string must live until Check is done, because the case table points into its buffer.
    String date;
    Processor::CreateDateTimeFormat(Processor::DP_SHORT)->Format(date, when);
    // The integer type matters here too: a long long is written without grouping, while int values
    // in other tests come out as "1,234,567".
    Check({
        {u"{0}", Variant(true), u"true"},
        {u"{0}", Variant(false), u"false"},
        {u"{0}", Variant(), u"<void>"},
        {u"{0}", Variant(block), u"<binary data>"},
        {u"{0}", Variant(std::string("ident")), u"ident"},
        {u"{0}", Variant(u"text"), u"text"},
        {u"[{0}]", Variant(u""), u"[]"},
        {u"{0}", Variant(2.5), u"2.5"},
        {u"{0}", Variant(1234567LL), u"1234567"},
        {u"{0}", Variant(when), date.getTerminatedBuffer()},
        {u"{0}", Variant(Common::Error(Common::LineTag{0, "f.cpp", "F", 3}, 0x10005, u"Bad")),
         u"Bad (0x10005)\n    F : f.cpp(3)"},
    });

    auto object = [](Processor::Interface* created) {
        return Variant(ResultRef<Processor::Interface>(created));
    };
    // A text name is used as it stands, any other name falls back to the description, and a
    // missing member writes nothing. An object without a usable member list is reported as
    // unknown.
    Check({
        {u"{0}", object(new test::Item()), u"<unknown interface>"},
        {u"{0}", object(new Named(Variant(u"sda"))), u"sda"},
        {u"{0}", object(new Named(Variant(3))), u"<disk>"},      // a name that is no text
        {u"[{0}]", object(new Named(Variant(), false)), u"[]"},  // no such member
    });
}

}  // namespace
