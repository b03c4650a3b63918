/*
 * Tests 16-byte identifiers: building them from halves or text, comparing, printing and random
 * creation. A Guid keeps the first three text groups in little-endian order and the remaining
 * eight bytes as written.
 */
#include "common/guid.h"

#include <gtest/gtest.h>

#include <cstring>

using Common::Guid;

TEST(GuidTest, NullByDefaultAndComparedByBytes) {
    Guid a;
    EXPECT_TRUE(a.IsNull());
    Guid b;
    // The low half comes first and its lowest byte is byte 0, so the bytes run from 1 to 16.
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

TEST(GuidTest, TextFormBothWaysAndByteOrder) {
    const unsigned char expected[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const Guid upper("12345678-9ABC-DEF0-0102-030405060708");
    EXPECT_EQ(std::memcmp(upper.Bytes(), expected, 16), 0);
    EXPECT_EQ(Guid("12345678-9abc-def0-0102-030405060708"), upper);
    EXPECT_EQ(Common::Guid2Text(upper), "12345678-9ABC-DEF0-0102-030405060708");

    Guid unchanged = upper;
    // A failed parse, from short text or a null pointer, must leave the target as it was.
    EXPECT_FALSE(Common::Text2Guid(unchanged, "12345678-9ABC-DEF0-0102"));
    EXPECT_FALSE(Common::Text2Guid(unchanged, nullptr));
    EXPECT_EQ(unchanged, upper);
    EXPECT_EQ(Common::Guid2Text(nullptr, upper), nullptr);

    // Conversion swaps only the three leading fields; the last eight bytes are the same in both
    // orders.
    const Common::GuidTemplate<Common::BigEndian> big(upper);
    const unsigned char bigBytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(std::memcmp(big.Bytes(), bigBytes, 8), 0);
    EXPECT_EQ(std::memcmp(big.Bytes() + 8, expected + 8, 8), 0);
}

TEST(GuidTest, CreatedGuidsAreRandomVersion4) {
    Guid first, second;
    ASSERT_TRUE(Common::CreateGuid(first));
    ASSERT_TRUE(Common::CreateGuid(second));
    EXPECT_NE(first, second);
    for (const Guid& g : {first, second}) {
        const std::string text = Common::Guid2Text(g);
        // Index 14 starts the third group and holds the version; index 19 starts the fourth, whose
        // top bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
    Guid named;
    EXPECT_FALSE(Common::CreateGuid(named, "name"));
    EXPECT_TRUE(named.IsNull());
}
