/*
 * Computes the digest in three stages that hand their results on through hash.digest: first
 * password, salt and password, then a mix with that result, then 1000 rounds over the previous
 * digest.
 */
#include "common/md5crypt.h"

#include <algorithm>

#include "platform/diskkit/md5.h"

namespace Common {

void MD5Crypt(MD5PasswordHash& hash, const void* password, unsigned length) {
    static constexpr unsigned char kMagic[] = {'$', '1', '$'};
    const auto* p = static_cast<const unsigned char*>(password);
    const unsigned char* s = hash.salt;
    unsigned char* b = hash.digest;  // the only working store
    MD5Context md5;

    // Alternate digest A = MD5(P, S, P).
    md5.Add(p, length);
    md5.Add(s, 4);
    md5.Add(p, length);
    md5.Finish(b);

    md5.Start();
    md5.Add(p, length);
    md5.Add(kMagic, sizeof kMagic);
    md5.Add(s, 4);
    // Feeds length bytes of A, repeating it as needed: 20 gives 16, then 4.
    for (unsigned n = length; n > 0; n -= std::min(n, 16u))
        md5.Add(b, std::min(n, 16u));
    static constexpr unsigned char kZero = 0;
    // One byte per bit of length, lowest first: 5 gives zero, p[0], zero.
    for (unsigned i = length; i != 0; i >>= 1)
        md5.Add((i & 1) != 0 ? &kZero : p, 1);
    md5.Finish(b);

    // Round 0 hashes digest, password; round 1 hashes password, salt, password, digest.
    for (unsigned r = 0; r < 1000; ++r) {
        md5.Start();
        if (r & 1) {
            md5.Add(p, length);
        } else {
            md5.Add(b, 16);
        }
        if (r % 3 != 0)
            md5.Add(s, 4);
        if (r % 7 != 0)
            md5.Add(p, length);
        if (r & 1) {
            md5.Add(b, 16);
        } else {
            md5.Add(p, length);
        }
        md5.Finish(b);
    }
}

}  // namespace Common
