/*
 * Checks the MD5-based password digest against known results and against changes of its input.
 * Hash puts the salt into the structure, MD5Crypt works from it and fills in the raw digest, and
 * CryptText turns that digest into the printed form.
 */
#include "common/md5crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The published text encoding of an MD5-crypt digest (22 characters), so the
// raw digest can be compared with what standard tools print.
std::string CryptText(const unsigned char d[16]) {
    static const char kAlphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Writes n characters, lowest six bits first. A zero byte written with n = 2 gives two dots,
    // as at the end of the second expected digest.
    auto put = [&](unsigned v, int n) {
        for (; n > 0; --n, v >>= 6)
            out += kAlphabet[v & 0x3F];
    };
    // Digest bytes go out in this interleaved order, 24 bits to 4 characters. The groups cover
    // every byte but 11, which follows alone: 5 * 4 + 2 = 22 characters.
    const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto& g : groups)
        put((d[g[0]] << 16) | (d[g[1]] << 8) | d[g[2]], 4);
    put(d[11], 2);
    return out;
}

// Copies exactly 4 salt bytes, without a terminator, and passes the password's length so that zero
// bytes in it count.
MD5PasswordHash Hash(const std::string& password, const char salt[4]) {
    MD5PasswordHash hash{};
    std::memcpy(hash.salt, salt, 4);
    MD5Crypt(hash, password.data(), static_cast<unsigned>(password.size()));
    return hash;
}

}  // namespace

TEST(MD5CryptTest, MatchesThePublishedScheme) {
    // Each as printed by `openssl passwd -1 -salt SALT PASSWORD`.
    const struct {
        const char* password;
        const char* salt;
        const char* digest;
    } cases[] = {
        {.password = "secret", .salt = "abcd", .digest = "Oy0VR3HKEg9F4gSXxaORM5"},
        {.password = "", .salt = "salt", .digest = "UsdFqFVB.FsuinRDK5eE.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("password \"") + c.password + "\", salt " + c.salt);
        const auto hash = Hash(c.password, c.salt);
        EXPECT_EQ(CryptText(hash.digest), c.digest);
        EXPECT_EQ(std::memcmp(hash.salt, c.salt, 4), 0);
    }
}

TEST(MD5CryptTest, SaltLengthAndNulBytesChangeTheDigest) {
    const auto a = Hash("secret", "abcd");
    EXPECT_EQ(std::memcmp(a.digest, Hash("secret", "abcd").digest, 16), 0);
    EXPECT_NE(std::memcmp(a.digest, Hash("secret", "abce").digest, 16), 0);
    // The explicit length 5 is needed, or the string would end at its zero byte and equal the
    // other password.
    EXPECT_NE(
        std::memcmp(Hash(std::string("ab\0cd", 5), "salt").digest, Hash("ab", "salt").digest, 16),
        0);
    // Lengths around the 16-byte pieces all give distinct digests.
    const auto p15 = Hash(std::string(15, 'x'), "salt");
    const auto p16 = Hash(std::string(16, 'x'), "salt");
    const auto p17 = Hash(std::string(17, 'x'), "salt");
    const auto p32 = Hash(std::string(32, 'x'), "salt");
    EXPECT_NE(std::memcmp(p15.digest, p16.digest, 16), 0);
    EXPECT_NE(std::memcmp(p16.digest, p17.digest, 16), 0);
    EXPECT_NE(std::memcmp(p17.digest, p32.digest, 16), 0);
}
