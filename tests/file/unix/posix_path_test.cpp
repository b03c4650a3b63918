/*
 * Checks the path helpers with tables of inputs and expected results. No test creates the paths it
 * names, so the cases cover how the text is treated: folding a name into a base path, relating two
 * paths, and finding the last component. Each table row gets its own trace, so a failure names its
 * inputs.
 */
#include "file/unix/posix_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name that begins with a slash replaces the base, and others are appended to it. A ".." at the
// root stays at the root, and only whole components count as dots, so "..x" is an ordinary name.
TEST(PosixPathTest, FoldingNamesIntoPaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* folded;
    };
    const Case cases[] = {
        {.path = "/a", .name = "../..", .folded = "/"},
        {.path = "/home/u", .name = "/x/./y//z", .folded = "/x/y/z"},
        {.path = "/", .name = "/x/./y//z", .folded = "/x/y/z"},
        {.path = "/a/b", .name = "c", .folded = "/a/b/c"},
        {.path = "/a/b", .name = "c/", .folded = "/a/b/c"},
        {.path = "/a/b", .name = "./c/../d", .folded = "/a/b/d"},
        {.path = "/a/b", .name = "..", .folded = "/a"},
        {.path = "/a/b", .name = "", .folded = "/a/b"},
        {.path = "/a/b", .name = ".", .folded = "/a/b"},
        {.path = "/", .name = "..", .folded = "/"},
        {.path = "/", .name = "x", .folded = "/x"},
        {.path = "/a", .name = "/", .folded = "/"},
        {.path = "/a", .name = "..x/.x", .folded = "/a/..x/.x"},
        {.path = "/a",
         .name = "../../../etc/passwd",
         .folded = "/etc/passwd"},  // deliberate paths resolve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.name);
        std::string path = c.path;
        GetPosixPath(path, c.name);
        EXPECT_EQ(path, c.folded);
    }
}

// The comparison has a direction: INSIDE means that b lies below a, and the swapped pair is
// UNRELATED. A shared prefix must end at a component boundary, so /ab is not inside /a.
TEST(PosixPathTest, ComparingPaths) {
    struct Case {
        const char* a;
        const char* b;
        dir_compare result;
    };
    const Case cases[] = {
        {.a = "/a", .b = "/a", .result = DIR_COMPARE_SAME},
        {.a = "/a", .b = "/ab", .result = DIR_COMPARE_UNRELATED},
        {.a = "/a", .b = "/a/b", .result = DIR_COMPARE_INSIDE},
        {.a = "/", .b = "/a", .result = DIR_COMPARE_INSIDE},
        {.a = "/a/b", .b = "/a", .result = DIR_COMPARE_UNRELATED},
        {.a = "/a", .b = "/b", .result = DIR_COMPARE_UNRELATED},
        {.a = "/", .b = "/", .result = DIR_COMPARE_SAME},
        {.a = "/ab", .b = "/ac", .result = DIR_COMPARE_UNRELATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ComparePosixPaths(c.a, c.b), c.result);
    }
}

// The result is what follows the last slash: the whole text when there is none, and an empty
// string after a trailing slash.
TEST(PosixPathTest, LastComponent) {
    EXPECT_STREQ(GetLastPosixPathComponent("/a/b"), "b");
    EXPECT_STREQ(GetLastPosixPathComponent("name"), "name");
    EXPECT_STREQ(GetLastPosixPathComponent("/a/"), "");
    EXPECT_EQ(std::u16string(GetLastPosixPathComponent(u"/x/\u00e9")), u"\u00e9");
}

}  // namespace
