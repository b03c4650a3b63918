#include "common/guid.h"

#include <gtest/gtest.h>

using Guid = Common::GuidTemplate<Common::LittleEndian>;

TEST(GuidTest, NullByDefaultAndComparedByBytes) {
    Guid a;
    EXPECT_TRUE(a.IsNull());
    Guid b;
    b.SetHalves(0x0807060504030201ull, 0x100F0E0D0C0B0A09ull);
    EXPECT_FALSE(b.IsNull());
    EXPECT_NE(a, b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.Bytes()[i], i + 1);  // little-endian machine
    a.SetHalves(b.Low(), b.High());
    EXPECT_EQ(a, b);
    a.Bytes()[15] ^= 1;
    EXPECT_NE(a, b);
}
