// Swap and hibernation file names: which count in a volume's root and which
// in any folder, the case rule of each form, and names that never count.
#include <gtest/gtest.h>

#include "resizer/names/page_file.h"

namespace {

// Each row asks about one name twice, as an item of the volume's root and as an item of another
// folder, so a single table pins the name match and the root rule together.
TEST(PageFileTest, WideNamesAreUpperCasedAndLimitedToTwelveAsciiUnits) {
    struct row {
        const char16_t* name;
        // Expected answer when the second argument is true; the next field is the answer when it
        // is false.
        bool in_root;
        bool elsewhere;
    } rows[] = {
        {.name = u"pagefile.sys", .in_root = true, .elsewhere = false},
        {.name = u"PAGEFILE.SYS", .in_root = true, .elsewhere = false},
        {.name = u"win386.swp", .in_root = true, .elsewhere = true},
        {.name = u"VmmHiber.w9x", .in_root = true, .elsewhere = true},
        {.name = u"386SPART.PAR", .in_root = true, .elsewhere = false},  // first entry
        {.name = u"DOS DATA.SF", .in_root = true, .elsewhere = false},   // with its space
        {.name = u"DOS_DATA.SF", .in_root = false, .elsewhere = false},
        {.name = u"pagefile.sysx", .in_root = false, .elsewhere = false},  // 13 units
        {.name = u"pagefil\u00e9.sys", .in_root = false, .elsewhere = false},
        {.name = u"", .in_root = false, .elsewhere = false},
        {.name = u"pagefile", .in_root = false, .elsewhere = false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(IsPageFile(r.name, true), r.in_root) << std::u16string(r.name).size();
        EXPECT_EQ(IsPageFile(r.name, false), r.elsewhere) << std::u16string(r.name).size();
    }
    // Null has to answer false, as the empty name does in the table; the cast gives it the wide
    // form's pointer type.
    EXPECT_FALSE(IsPageFile(static_cast<const char16_t*>(nullptr), true));
}

// This form does no upper-casing, so its caller has to pass the name in capitals. The root flag
// still counts: "PAGEFILE.SYS" matches with true and fails with false, while "WIN386.SWP" matches
// even with false.
TEST(PageFileTest, NarrowNamesCompareExactly) {
    EXPECT_TRUE(resizer::IsPageFile("PAGEFILE.SYS", true));
    EXPECT_FALSE(resizer::IsPageFile("pagefile.sys", true));
    EXPECT_FALSE(resizer::IsPageFile("PAGEFILE.SYS", false));
    EXPECT_TRUE(resizer::IsPageFile("WIN386.SWP", false));
    EXPECT_TRUE(resizer::IsPageFile("VMMHIBER.W9X", false));
    EXPECT_FALSE(resizer::IsPageFile("TOSHIBER.DAT", false));
}

}  // namespace
