// MD5 against the test suite of its definition, and a message added in
// pieces against the same message added at once (the pieces cross the
// 64-byte block and the 56-byte padding bound).
#include "platform/diskkit/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Hex(const unsigned char digest[16]) {
    std::string text;
    // Room for two hex digits and the ending zero that snprintf writes.
    char digits[3];
    for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", digest[i]);
        text += digits;
    }
    return text;
}

// The piece size must be above zero, or the loop would not advance. The last piece is what
// remains: 10 bytes in pieces of 7 are added as 7 and 3. An empty message makes no Add call at
// all.
std::string Digest(const std::string& message, std::size_t piece) {
    MD5Context md5;
    for (std::size_t at = 0; at < message.size(); at += piece) {
        md5.Add(message.data() + at, std::min(piece, message.size() - at));
    }
    unsigned char digest[16];
    md5.Finish(digest);
    return Hex(digest);
}

TEST(MD5Test, MatchesTheDefinitionsTestSuite) {
    const struct {
        std::string message;
        const char* digest = "";
    } cases[] = {
        {.message = "", .digest = "d41d8cd98f00b204e9800998ecf8427e"},
        {.message = "a", .digest = "0cc175b9c0f1b6a831c399e269772661"},
        {.message = "abc", .digest = "900150983cd24fb0d6963f7d28e17f72"},
        {.message = "message digest", .digest = "f96b697d7cb7938d525a2f31aaf161d0"},
        {.message = "abcdefghijklmnopqrstuvwxyz", .digest = "c3fcd3d76192e4007dfb496cca67e13b"},
        {.message = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         .digest = "d174ab98d277d9f5a5611c2c9f419d9f"},
        {.message = "123456789012345678901234567890123456789012345678901234567890123456789"
                    "01234567890",
         .digest = "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // One more than the length puts the whole message into a single Add and keeps the piece
        // size above zero for the empty message.
        EXPECT_EQ(Digest(c.message, c.message.size() + 1), c.digest);
    }
}

TEST(MD5Test, PiecesGiveTheDigestOfTheWhole) {
    // Padding needs one byte and an 8-byte length: 55 + 1 + 8 fills a block of 64 exactly, while
    // 56 spills into a second one. 119 and 120 are the same pair one block later.
    for (const std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string message;
        for (std::size_t i = 0; i < length; ++i) {
            // Runs through the codes 33 to 122. The period of 90 does not divide the block size,
            // so neighbouring blocks differ and a block taken twice or left out would show.
            message += static_cast<char>('!' + i % 90);
        }
        const std::string whole = Digest(message, length + 1);
        for (const std::size_t piece : {1u, 7u, 56u, 63u, 64u, 65u}) {
            EXPECT_EQ(Digest(message, piece), whole) << length << " bytes in pieces of " << piece;
        }
    }
}

// Callers hash empty buffers as a null pointer and no bytes.
TEST(MD5Test, NothingAddedFromANullPointerIsTheEmptyMessage) {
    MD5Context md5;
    md5.Add("a", 1);
    // Start has to drop the "a" already added, or the digest would be that of "a".
    md5.Start();
    md5.Add(nullptr, 0);
    unsigned char digest[16];
    md5.Finish(digest);
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Test, StartBeginsAFreshMessage) {
    MD5Context md5;
    md5.Add("something else", 14);
    unsigned char digest[16];
    md5.Finish(digest);
    // Finish ends a message, and Start makes the same object ready for the next one.
    md5.Start();
    md5.Add("abc", 3);
    md5.Finish(digest);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
