// Volume names: the number goes between stem and tail of the last component,
// and a volume's name is turned back into the archive's stem.
#include "backup/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/memory_tree.h"

namespace {

using backupmedia::ArchiveNameGenerator;
using test_support::Narrow;
using test_support::U16;

std::string Name(ArchiveNameGenerator& names, unsigned n) {
    return Narrow(names.GetName(n));
}

TEST(ArchiveNameTest, NumberGoesBeforeTheTailOfTheLastComponent) {
    struct Case {
        const char* name;
        unsigned index;
        const char* expected;
    };
    const Case cases[] = {
        {.name = "private.qva", .index = 1, .expected = "private1.qva"},
        {.name = "private.qva", .index = 12, .expected = "private12.qva"},
        {.name = "private.qva", .index = 4294967295u, .expected = "private4294967295.qva"},
        {.name = "backup", .index = 3, .expected = "backup3"},
        {.name = "old.set/arch", .index = 2, .expected = "old.set/arch2"},
        {.name = "old.set\\arch", .index = 2, .expected = "old.set\\arch2"},
        {.name = ".qva", .index = 1, .expected = "1.qva"},
        {.name = "a.b.c", .index = 5, .expected = "a.b5.c"},
        {.name = "", .index = 7, .expected = "7"},
    };
    for (const Case& c : cases) {
        ArchiveNameGenerator names(U16(c.name).c_str());
        EXPECT_EQ(Name(names, c.index), c.expected) << c.name;
        EXPECT_EQ(Name(names, 0), c.name) << "plain name again after " << c.expected;
    }
}

TEST(ArchiveNameTest, StripOutIndexTurnsAVolumeNameIntoTheArchiveStem) {
    struct Case {
        const char* name;
        unsigned volume;
        bool stripped;
        const char* plain;  // GetName(0) afterwards
    };
    const Case cases[] = {
        {.name = "private3.qva", .volume = 3, .stripped = true, .plain = "private.qva"},
        {.name = "private13.qva", .volume = 13, .stripped = true, .plain = "private.qva"},
        {.name = "private13.qva", .volume = 3, .stripped = true, .plain = "private1.qva"},
        {.name = "private3.qva", .volume = 13, .stripped = false, .plain = "private3.qva"},
        {.name = "3.qva", .volume = 3, .stripped = false, .plain = "3.qva"},  // empty stem
        {.name = "private3.qva", .volume = 0, .stripped = false, .plain = "private3.qva"},
        {.name = "backup2", .volume = 2, .stripped = true, .plain = "backup"},
    };
    for (const Case& c : cases) {
        ArchiveNameGenerator names(U16(c.name).c_str());
        EXPECT_EQ(names.StripOutIndex(c.volume), c.stripped) << c.name << " " << c.volume;
        EXPECT_EQ(Name(names, 0), c.plain) << c.name << " " << c.volume;
    }

    ArchiveNameGenerator names(u"private3.qva");
    ASSERT_TRUE(names.StripOutIndex(3));
    EXPECT_EQ(Name(names, 4), "private4.qva");
    EXPECT_EQ(Name(names, 123), "private123.qva");
}

TEST(ArchiveNameTest, ACopyStartsOnThePlainNameOfTheSameStem) {
    ArchiveNameGenerator names(u"private.qva");
    EXPECT_EQ(Name(names, 7), "private7.qva");
    ArchiveNameGenerator copy(names);
    EXPECT_EQ(Name(copy, 0), "private.qva");
    EXPECT_EQ(Name(copy, 2), "private2.qva");

    ArchiveNameGenerator opened(u"arch5.qva");  // opened by its fifth volume
    ASSERT_TRUE(opened.StripOutIndex(5));
    ArchiveNameGenerator assigned(u"unrelated");
    assigned = opened;
    EXPECT_EQ(Name(assigned, 0), "arch.qva");
    EXPECT_EQ(Name(assigned, 6), "arch6.qva");
}

}  // namespace
