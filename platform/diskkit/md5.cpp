/*
 * Computes MD5 over data that arrives in pieces of any size. Add gathers bytes in a 64-byte buffer
 * and runs Transform on each full block, which mixes the block into the four state words. Finish
 * sends the padding and the message length through Add as well, then writes the state out as the
 * digest. Start must come before each new message, since Finish leaves the state as the last block
 * made it.
 */
#include "platform/diskkit/md5.h"

#include <cstring>

namespace {

constexpr std::uint32_t Rotate(std::uint32_t x, unsigned n) {
    // n must be 1 to 31, as a shift by 32 is undefined; the table's shifts run from 4 to 23.
    return (x << n) | (x >> (32 - n));
}

// The per-step shifts and the sine-derived constants of the four rounds.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void MD5Context::Start() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
}

void MD5Context::Transform(const unsigned char block[64]) {
    std::uint32_t words[16];
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        // Built byte by byte, lowest first, so the result depends neither on the machine's byte
        // order nor on the block's alignment.
        words[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f = 0;
        unsigned g = 0;
        // Each round reads all 16 words once in its own order, because the factors 5, 3 and 7
        // share no divisor with 16. Round two, for example, starts with words 1, 6 and 11.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The order matters: d is saved before c overwrites it, c takes b before b changes, and
        // the sum needs the old a.
        const std::uint32_t next = d;
        d = c;
        c = b;
        b += Rotate(a + f + kSine[i] + words[g], kShift[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5Context::Add(const void* data, std::size_t size) {
    if (size == 0) {
        return;  // data may then be null
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Taken before length_ grows, since it is the number of bytes already waiting in the buffer.
    std::size_t held = static_cast<std::size_t>(length_ % 64);
    length_ += size;
    if (held != 0) {
        // With 60 bytes held and 10 added, 4 complete the block and the other 6 end up at the
        // buffer's start.
        const std::size_t take = size < 64 - held ? size : 64 - held;
        std::memcpy(buffer_ + held, bytes, take);
        bytes += take;
        size -= take;
        held += take;
        if (held < 64) {
            return;
        }
        Transform(buffer_);
    }
    for (; size >= 64; bytes += 64, size -= 64) {
        Transform(bytes);
    }
    std::memcpy(buffer_, bytes, size);
}

void MD5Context::Finish(unsigned char digest[16]) {
    // Read before the padding is added, because Add would count those bytes too.
    const std::uint64_t bits = length_ * 8;
    // A one bit, zeros up to 56 bytes past a block's start, the bit length.
    unsigned char pad[72] = {0x80};
    const std::size_t held = static_cast<std::size_t>(length_ % 64);
    // The count includes the leading 0x80 byte. With 3 bytes held it is 53, and 3 + 53 + 8 = 64;
    // with 60 held the length no longer fits, so it is 60 and the padding ends at 128. The largest
    // case, 56 held, gives 64 and fills pad exactly.
    const std::size_t zeros = held < 56 ? 56 - held : 120 - held;
    for (unsigned i = 0; i < 8; ++i) {
        pad[zeros + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    Add(pad, zeros + 8);
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
        }
    }
}
