/*
 * Checks which names are accepted as a single path component, through both the counted and the
 * zero-terminated overload, so that a name cannot lead out of its directory.
 */
#include "file/safe_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeNameTest, SingleComponentsOnly) {
    struct Case {
        std::u16string name;
        bool safe;
    };
    const Case cases[] = {
        {u"file", true},         {u".hidden", true}, {u"..x", true},
        {u"...", true},          {u"a b", true},     {u"back\\slash", true},
        {u"\u00e9\uf8e9", true}, {u"", false},       {u".", false},
        {u"..", false},          {u"a/b", false},    {u"/etc", false},
        {u"../x", false},        {u"dir/", false},   {std::u16string(u"a\0b", 3), false},
        {u"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(IsSafeFileNameComponent(c.name.data(), c.name.size()), c.safe);
        // The zero-terminated overload would stop at the embedded zero and see just "a", which is
        // acceptable, so that case goes through the counted one only.
        if (c.name.find(u'\0') == std::u16string::npos) {
            EXPECT_EQ(IsSafeFileNameComponent(c.name.c_str()), c.safe);
        }
    }
    EXPECT_FALSE(IsSafeFileNameComponent(nullptr));
    EXPECT_FALSE(IsSafeFileNameComponent(nullptr, 3));
    EXPECT_TRUE(IsSafeFileNameComponent(u"abc", 2));  // only the counted units
}

}  // namespace
