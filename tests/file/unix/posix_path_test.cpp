#include "file/unix/posix_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PosixPathTest, FoldingNamesIntoPaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* folded;
    };
    const Case cases[] = {
        {"/a", "../..", "/"},
        {"/home/u", "/x/./y//z", "/x/y/z"},
        {"/", "/x/./y//z", "/x/y/z"},
        {"/a/b", "c", "/a/b/c"},
        {"/a/b", "c/", "/a/b/c"},
        {"/a/b", "./c/../d", "/a/b/d"},
        {"/a/b", "..", "/a"},
        {"/a/b", "", "/a/b"},
        {"/a/b", ".", "/a/b"},
        {"/", "..", "/"},
        {"/", "x", "/x"},
        {"/a", "/", "/"},
        {"/a", "..x/.x", "/a/..x/.x"},
        {"/a", "../../../etc/passwd", "/etc/passwd"},  // deliberate paths resolve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.name);
        std::string path = c.path;
        GetPosixPath(path, c.name);
        EXPECT_EQ(path, c.folded);
    }
}

TEST(PosixPathTest, ComparingPaths) {
    struct Case {
        const char* a;
        const char* b;
        dir_compare result;
    };
    const Case cases[] = {
        {"/a", "/a", DIR_COMPARE_SAME},        {"/a", "/ab", DIR_COMPARE_UNRELATED},
        {"/a", "/a/b", DIR_COMPARE_INSIDE},    {"/", "/a", DIR_COMPARE_INSIDE},
        {"/a/b", "/a", DIR_COMPARE_UNRELATED}, {"/a", "/b", DIR_COMPARE_UNRELATED},
        {"/", "/", DIR_COMPARE_SAME},          {"/ab", "/ac", DIR_COMPARE_UNRELATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ComparePosixPaths(c.a, c.b), c.result);
    }
}

TEST(PosixPathTest, LastComponent) {
    EXPECT_STREQ(GetLastPosixPathComponent("/a/b"), "b");
    EXPECT_STREQ(GetLastPosixPathComponent("name"), "name");
    EXPECT_STREQ(GetLastPosixPathComponent("/a/"), "");
    EXPECT_EQ(std::u16string(GetLastPosixPathComponent(u"/x/\u00e9")), u"\u00e9");
}

}  // namespace
