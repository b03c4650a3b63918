// File masks: one table of the matching rules, and masks built to make a
// backtracking matcher take exponential time.
#include <gtest/gtest.h>

#include <string>

#include "file/unix/posix_dir.h"
#include "processor/file/file_match.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using Processor::FileMatch;
using Processor::String;

constexpr unsigned kNoEscape = Processor::kFileMatchNoEscape;
constexpr unsigned kPeriod = Processor::kFileMatchPeriod;
constexpr unsigned kLeadingDir = Processor::kFileMatchLeadingDir;
constexpr unsigned kFold = Processor::kFileMatchCaseFold;

enum TreeKind {
    kNone,       // no directory: no separators
    kSlash,      // a local directory: '/' alone
    kBackslash,  // a directory that takes '/' and '\' as separators
};

// Rows name just what departs from the defaults. The expected result has no default of its own, so
// a row that left it out would expect false.
struct Case {
    const char16_t* mask;
    const char16_t* name;
    unsigned flags = 0;
    TreeKind tree = kNone;
    bool matches;
};

TEST(FileMatchTest, MasksMatchByTheWildcardRules) {
    // The two directories serve here just to tell the matcher which characters are separators;
    // their contents play no part.
    posix_dir slash("/");
    FakeDir backslash(std::make_shared<FakeNode>(), u"/");
    // Some rows are best read in pairs. "[ab/]" matches "a" but not "b" when '/' is a separator,
    // while "[a/]" does not even match "a". An unmatched ')' ends the mask, so "x),*.c" takes "x"
    // and not "y.c"; an unclosed '(' still offers its alternatives. With '\' as a separator, the
    // backslash in "a\*" no longer escapes the star, so the mask matches "a\".
    const Case cases[] = {
        // Stars, and the leading period.
        {.mask = u"*.tmp", .name = u"a.tmp", .matches = true},
        {.mask = u"*.tmp", .name = u".tmp", .matches = true},
        {.mask = u"*.tmp", .name = u".tmp", .flags = kPeriod, .matches = false},
        {.mask = u"?tmp", .name = u".tmp", .flags = kPeriod, .matches = false},
        {.mask = u"[.]tmp", .name = u".tmp", .flags = kPeriod, .matches = false},
        {.mask = u".*", .name = u".tmp", .flags = kPeriod, .matches = true},
        {.mask = u"a*", .name = u"a.b", .flags = kPeriod, .matches = true},
        // A group's alternatives start a text of their own.
        {.mask = u"a(*)", .name = u"a.b", .flags = kPeriod, .matches = false},
        {.mask = u"x/?y", .name = u"x/.y", .flags = kPeriod, .tree = kSlash, .matches = false},
        {.mask = u"x/?y", .name = u"x/.y", .tree = kSlash, .matches = true},
        // What follows a star is matched without the leading-period rule.
        {.mask = u"*/*", .name = u"x/.y", .flags = kPeriod, .tree = kSlash, .matches = true},
        // Separators.
        {.mask = u"*.c", .name = u"src/a.c", .tree = kSlash, .matches = false},
        {.mask = u"*/a.c", .name = u"src/a.c", .tree = kSlash, .matches = true},
        {.mask = u"*.c", .name = u"src/a.c", .matches = true},
        {.mask = u"src?a.c", .name = u"src/a.c", .tree = kSlash, .matches = false},
        {.mask = u"src", .name = u"src/a.c", .flags = kLeadingDir, .tree = kSlash, .matches = true},
        {.mask = u"sr?", .name = u"src/a.c", .flags = kLeadingDir, .tree = kSlash, .matches = true},
        {.mask = u"sr*",
         .name = u"src/a.c",
         .flags = kLeadingDir,
         .tree = kSlash,
         .matches = false},
        {.mask = u"src", .name = u"src/a.c", .tree = kSlash, .matches = false},
        {.mask = u"src", .name = u"src/a.c", .flags = kLeadingDir, .matches = false},
        // Lists and groups.
        {.mask = u"*.c,*.h", .name = u"x.h", .matches = true},
        {.mask = u"*.c|*.h", .name = u"x.h", .matches = true},
        {.mask = u"a(b,c)d", .name = u"abd", .matches = true},
        {.mask = u"a(b,c)d", .name = u"acd", .matches = true},
        {.mask = u"a(b,c)d", .name = u"ad", .matches = false},
        {.mask = u"(a,b", .name = u"a", .matches = true},
        {.mask = u"(a,b", .name = u"b", .matches = true},
        {.mask = u"x),*.c", .name = u"y.c", .matches = false},
        {.mask = u"x),*.c", .name = u"x", .matches = true},
        // Bracket sets.
        {.mask = u"[a-c]x", .name = u"bx", .matches = true},
        {.mask = u"[!a-c]x", .name = u"dx", .matches = true},
        {.mask = u"[!a-c]x", .name = u"bx", .matches = false},
        {.mask = u"[^a-c]x", .name = u"bx", .matches = false},
        {.mask = u"[]a]", .name = u"]", .matches = true},
        {.mask = u"[]a]", .name = u"a", .matches = true},
        {.mask = u"[a-]", .name = u"-", .matches = true},
        {.mask = u"[a", .name = u"a", .matches = false},
        {.mask = u"[a-", .name = u"a", .matches = false},
        {.mask = u"[a/]", .name = u"a", .tree = kSlash, .matches = false},
        {.mask = u"[a/]", .name = u"/", .tree = kSlash, .matches = false},
        {.mask = u"[ab/]", .name = u"a", .tree = kSlash, .matches = true},
        {.mask = u"[ab/]", .name = u"b", .tree = kSlash, .matches = false},
        {.mask = u"[\\]]", .name = u"]", .matches = true},
        // Case.
        {.mask = u"*.TXT", .name = u"Readme.txt", .flags = kFold, .matches = true},
        {.mask = u"*.TXT", .name = u"Readme.txt", .matches = false},
        // Backslashes, with and without escaping.
        {.mask = u"a\\*", .name = u"a*", .matches = true},
        {.mask = u"a\\*", .name = u"ab", .matches = false},
        {.mask = u"a\\,b", .name = u"a,b", .matches = true},
        {.mask = u"a\\*", .name = u"a\\xyz", .flags = kNoEscape, .matches = true},
        {.mask = u"a\\,b", .name = u"a\\", .flags = kNoEscape, .matches = true},
        {.mask = u"a\\,b", .name = u"b", .flags = kNoEscape, .matches = false},
        {.mask = u"a\\*", .name = u"a\\", .tree = kBackslash, .matches = true},
        // Empty names and lists.
        {.mask = u"*", .name = u"", .matches = true},
        {.mask = u"", .name = u"x", .matches = false},
        {.mask = u"", .name = u"", .matches = true},
    };
    for (const Case& c : cases) {
        // The casts give the branches one common pointer type. A null directory is a valid
        // argument and means no separators: "*.c" then matches "src/a.c", which it does not with
        // '/' as a separator.
        const i_dir* const dir = c.tree == kSlash       ? static_cast<const i_dir*>(&slash)
                                 : c.tree == kBackslash ? static_cast<const i_dir*>(&backslash)
                                                        : nullptr;
        // The name comes before the mask. Both are String, so swapping them would still compile
        // and quietly test something else.
        EXPECT_EQ(FileMatch(String(c.name), String(c.mask), c.flags, dir), c.matches)
            << "mask '" << std::string(String(c.mask).view().begin(), String(c.mask).view().end())
            << "' name '" << std::string(String(c.name).view().begin(), String(c.name).view().end())
            << "' flags " << c.flags << " tree " << c.tree;
    }
}

// No time is measured. A matcher that tried every split would in practice not finish, so coming to
// an end at all is part of what is tested, beside the results.
TEST(FileMatchTest, AHostileMaskIsAnsweredAtOnce) {
    // The name holds one repeated letter, so each "*a" in a mask can settle at thousands of
    // positions, which gives backtracking the most to try.
    const String name(std::u16string(4096, u'a'));
    posix_dir slash("/");
    std::u16string stars;
    // Thirty pairs make a mask of 60 characters. Matching them means choosing places for 30
    // letters among 4096, a number of ways far beyond trying one by one.
    for (int i = 0; i < 30; ++i)
        stars += u"*a";
    struct Mask {
        std::u16string text;
        bool matches;
    };
    // The masks ending in 'b' can't match, as the name has no 'b', so a plain backtracker would go
    // through every arrangement before giving up. The bare run does match: its last 'a' falls on
    // the last letter of the name. The group repeats the failing case inside two alternatives, and
    // the last mask does it with runs of adjacent stars around a '?'.
    const Mask masks[] = {
        {.text = stars + u"b", .matches = false},
        {.text = stars, .matches = true},
        {.text = u"(" + stars + u"b," + stars + u"c)", .matches = false},
        {.text = std::u16string(30, u'*') + u"?" + std::u16string(30, u'*') + u"b",
         .matches = false},
    };
    for (const Mask& mask : masks) {
        // Both runs expect the same answer because the name contains no '/'. They differ in
        // whether the matcher has a directory to ask about separators, so a shortcut that worked
        // in just one of the two cases would be noticed.
        for (const i_dir* dir :
             {static_cast<const i_dir*>(nullptr), static_cast<const i_dir*>(&slash)}) {
            // Neither flag can change a result here, as the masks hold no capitals and no
            // backslashes. They are set so that the matcher also has to stay fast with folding on
            // and escaping off.
            EXPECT_EQ(FileMatch(name, String(mask.text), kFold | kNoEscape, dir), mask.matches);
        }
    }
}

}  // namespace
}  // namespace holder_test
