// Salted, iterated MD5 password hash: an archive stores this check value
// instead of the password. The MD5-crypt scheme on raw bytes: a 4-byte salt
// and the bare 16-byte digest in one 20-byte record.
#pragma once

namespace Common {

struct MD5PasswordHash {
    unsigned char salt[4];     // set by the caller before hashing
    unsigned char digest[16];  // written by MD5Crypt
};
static_assert(sizeof(MD5PasswordHash) == 20);

// Reads hash.salt and writes hash.digest. The password is exactly length bytes
// (NUL bytes included).
void MD5Crypt(MD5PasswordHash& hash, const void* password, unsigned length);

}  // namespace Common

using Common::MD5Crypt;
using Common::MD5PasswordHash;
