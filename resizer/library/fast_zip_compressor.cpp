/*
 * Turns a buffer into one zlib stream in a single pass. Process writes the first byte as a
 * literal, then looks up earlier occurrences in a hash table and sends match pairs or literals
 * through the bit writer, using code tables built at compile time. When the output reaches a limit
 * worked out beforehand, it goes back to the first input byte and overwrites the attempt with
 * stored blocks. The capacity check at the start has to cover all later writes, as the writers
 * test no bounds.
 */
#include "resizer/library/fast_zip_compressor.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_fastZipTooSmall{
    kInternalErrorCode, "Internal error: FastZipCompressor destination buffer too small"};

constexpr unsigned kFastHashSize = 32768;
constexpr unsigned kFastHashMask = kFastHashSize - 1;
constexpr unsigned kFastMinMatch = 3;
constexpr unsigned kFastMaxMatch = 258;
constexpr unsigned kFastMaxDistance = 32768;
// A 3-byte match this far back costs more bits than its three literals.
constexpr unsigned kFastFarShortMatch = 16384;
constexpr unsigned kFastEndOfBlock = 256;

// A Huffman code with its bits reversed, ready to be written least
// significant bit first as deflate does.
struct FastCode {
    std::uint16_t bits;
    std::uint8_t length;
};

constexpr std::uint16_t ReverseBits(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = (reversed << 1) | ((code >> i) & 1u);
    }
    return static_cast<std::uint16_t>(reversed);
}

// The fixed literal/length codes of RFC 1951, 3.2.6.
constexpr std::array<FastCode, 288> MakeFixedLiteralCodes() {
    std::array<FastCode, 288> codes{};
    // The byte 0x41 gets 0x30 + 0x41 = 0x71 in eight bits, which is kept reversed as 0x8E.
    for (unsigned v = 0; v < 288; ++v) {
        unsigned code = 0;
        unsigned length = 0;
        if (v < 144) {
            code = 0x30 + v;
            length = 8;
        } else if (v < 256) {
            code = 0x190 + (v - 144);
            length = 9;
        } else if (v < 280) {
            code = v - 256;
            length = 7;
        } else {
            code = 0xC0 + (v - 280);
            length = 8;
        }
        codes[v] = FastCode{ReverseBits(code, length), static_cast<std::uint8_t>(length)};
    }
    return codes;
}
constexpr std::array<FastCode, 288> kFixedLiteral = MakeFixedLiteralCodes();

// A length or distance as its code and extra bits, all ready to write.
struct FastSymbol {
    std::uint32_t bits;   // the code followed by its extra bits
    std::uint8_t length;  // number of bits in all
};

// Lengths 3 to 258 (index length - 3).
constexpr std::array<FastSymbol, 256> MakeLengthSymbols() {
    std::array<FastSymbol, 256> symbols{};
    // Length 14 is x = 11: nb is 3, the code is 257 + 8 + 1 = 266 and one extra bit of value 1
    // remains. Only the code is reversed, to 0x28 in seven bits; the extra bit above it makes
    // 0xA8.
    for (unsigned x = 0; x < 256; ++x) {
        unsigned code = 0;
        unsigned extraBits = 0;
        unsigned extra = 0;
        // The general formula would give code 284 with extra bits 31 here.
        if (x == 255) {
            code = 285;  // 258 has a code of its own
        } else if (x < 8) {
            code = 257 + x;
        } else {
            const unsigned nb = static_cast<unsigned>(std::bit_width(x)) - 1;
            code = 257 + 4 * (nb - 1) + ((x >> (nb - 2)) & 3u);
            extraBits = nb - 2;
            extra = x & ((1u << extraBits) - 1);
        }
        const FastCode c = kFixedLiteral[code];
        symbols[x] = FastSymbol{c.bits | (extra << c.length),
                                static_cast<std::uint8_t>(c.length + extraBits)};
    }
    return symbols;
}
constexpr std::array<FastSymbol, 256> kLengthSymbols = MakeLengthSymbols();

// Distances 1 to 32768: five-bit code, then the extra bits.
inline FastSymbol DistanceSymbol(unsigned distance) {
    const unsigned x = distance - 1;
    unsigned code = x;
    unsigned extraBits = 0;
    unsigned extra = 0;
    // The first four distances are their own codes, and nb - 1 would wrap for the smallest.
    // Distance 100 gives x = 99 and nb = 6, so code 13 with five extra bits of value 3.
    if (x >= 4) {
        const unsigned nb = static_cast<unsigned>(std::bit_width(x)) - 1;
        code = 2 * nb + ((x >> (nb - 1)) & 1u);
        extraBits = nb - 1;
        extra = x & ((1u << extraBits) - 1);
    }
    return FastSymbol{ReverseBits(code, 5) | (extra << 5), static_cast<std::uint8_t>(5 + extraBits)};
}

// The result has 15 bits, so the top three bits of the first byte drop out: bytes 61 62 63 (hex)
// give 0x18823, masked to 0x0823. Different triples can share a slot, which is why Process
// compares the bytes.
inline unsigned FastHash(const unsigned char* p) {
    return ((unsigned{p[0]} << 10) ^ (unsigned{p[1]} << 5) ^ p[2]) & kFastHashMask;
}

// Length of the common run of a and b, at most limit bytes.
inline unsigned MatchLength(const unsigned char* a, const unsigned char* b, unsigned limit) {
    unsigned length = 0;
    while (limit - length >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        const std::uint64_t differ = x ^ y;
        if (differ != 0) {
            // With little-endian loads the lowest set bit lies in the first differing byte: bit 26
            // means three more equal bytes.
            return length + static_cast<unsigned>(std::countr_zero(differ)) / 8;
        }
        length += 8;
    }
    while (length < limit && a[length] == b[length]) {
        ++length;
    }
    return length;
}

// Bits written least significant first; whole bytes go out after each step.
class FastBitWriter {
  public:
    explicit FastBitWriter(unsigned char* out) : out_(out) {}

    // Bits above length must be zero, as they would be OR-ed into the next code. The caller must
    // flush before more than 64 bits are pending; Process reaches at most 43 (3 header bits, a
    // 9-bit literal, a 31-bit match).
    void Put(std::uint32_t bits, unsigned length) {
        buffer_ |= std::uint64_t{bits} << count_;
        count_ += length;
    }
    void FlushBytes() {
        while (count_ >= 8) {
            *out_++ = static_cast<unsigned char>(buffer_);
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    // The last partial byte, padded with zero bits.
    void FlushAll() {
        FlushBytes();
        if (count_ != 0) {
            *out_++ = static_cast<unsigned char>(buffer_);
            buffer_ = 0;
            count_ = 0;
        }
    }
    unsigned char* Position() const { return out_; }

  private:
    unsigned char* out_;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

unsigned char* PutAdlerBigEndian(unsigned char* out, const unsigned char* input, unsigned length) {
    const auto adler =
        static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), input, length));
    out[0] = static_cast<unsigned char>(adler >> 24);
    out[1] = static_cast<unsigned char>(adler >> 16);
    out[2] = static_cast<unsigned char>(adler >> 8);
    out[3] = static_cast<unsigned char>(adler);
    return out + 4;
}

// The input as stored blocks after the zlib header.
unsigned char* PutStoredBlocks(unsigned char* out, const unsigned char* input, unsigned length) {
    unsigned left = length;
    // A block is a flag byte, the size and its complement, both low byte first, then the raw
    // bytes. For 4465 bytes (0x1171) the four size bytes are 71 11 8E EE.
    do {
        const bool last = left <= compression_format::kMaxStoredBlock;
        const unsigned block = last ? left : compression_format::kMaxStoredBlock;
        *out++ = last ? 1 : 0;
        out[0] = static_cast<unsigned char>(block);
        out[1] = static_cast<unsigned char>(block >> 8);
        out[2] = static_cast<unsigned char>(~block);
        out[3] = static_cast<unsigned char>(~block >> 8);
        out += 4;
        std::memcpy(out, input, block);
        out += block;
        input += block;
        left -= block;
    } while (left != 0);
    return out;
}

}  // namespace

unsigned FastZipCompressor::MaxOutputSize(unsigned inLength) const {
    return compression_format::FastBound(inLength);
}

unsigned FastZipCompressor::Process(const void* input, unsigned inLength, void* out,
                                    unsigned outCapacity) {
    if (outCapacity < MaxOutputSize(inLength)) {
        throw Error(g_fastZipTooSmall);
    }
    const auto* in = static_cast<const unsigned char*>(input);
    auto* start = static_cast<unsigned char*>(out);
    start[0] = compression_format::kZlibHeader0;
    start[1] = compression_format::kZlibHeader1;
    unsigned char* const body = start + 2;

    // Handled apart because the code below reads in[0] and uses inLength - 1, which would wrap.
    if (inLength == 0) {
        // One final fixed block holding only its end code.
        body[0] = 0x03;
        body[1] = 0x00;
        return static_cast<unsigned>(PutAdlerBigEndian(body + 2, in, 0) - start);
    }

    // Past this many output bytes the coded form is no better than stored
    // blocks (which take inLength + 5 per 64 KiB block + 11 in all).
    const std::uint64_t giveUpAt =
        std::uint64_t{inLength} + 5 * (std::uint64_t{inLength - 1} / 65535) + 4;
    // Below the mark, at most two literals, the end code and seven pending bits are still to come:
    // 18 + 7 + 7 = 32 bits, or four bytes, plus four of checksum. A finished attempt is therefore
    // never longer than the stored form. For 1000 bytes the mark is 1004 and the stored form takes
    // 1011.
    const unsigned char* const giveUp =
        giveUpAt < outCapacity ? start + giveUpAt : start + outCapacity;

    FastBitWriter bits(body);
    bits.Put(0x3, 3);  // final block, fixed codes
    bits.Put(kFixedLiteral[in[0]].bits, kFixedLiteral[in[0]].length);

    unsigned p = 1;
    bool abandoned = false;
    if (inLength > kFastMinMatch) {
        // Positions modulo 65536, all starting at 0 (a valid earlier position).
        std::uint16_t table[kFastHashSize];
        // A zero entry stands for position 0 as well as for an empty slot; the byte comparison
        // below settles which candidates count.
        std::memset(table, 0, sizeof table);
        while (inLength - p >= kFastMinMatch) {
            const unsigned hash = FastHash(in + p);
            // Works across the 16-bit wrap: position 69000 is stored as 3464, and from p = 70000
            // the difference 66536 masks to 1000. An entry 65536 or more back yields a wrong
            // distance, but the comparison still decides whether the bytes there match.
            const unsigned distance = (p - table[hash]) & 0xFFFFu;
            unsigned length = 0;
            if (distance >= 1 && distance <= kFastMaxDistance && distance <= p) {
                const unsigned char* candidate = in + p - distance;
                if (candidate[0] == in[p] && candidate[1] == in[p + 1] &&
                    candidate[2] == in[p + 2]) {
                    const unsigned limit =
                        inLength - p < kFastMaxMatch ? inLength - p : kFastMaxMatch;
                    length = kFastMinMatch +
                             MatchLength(candidate + kFastMinMatch, in + p + kFastMinMatch,
                                         limit - kFastMinMatch);
                    // Beyond 16384 a distance takes 18 bits, so with a 7-bit length the match
                    // costs 25 bits against 24 for three 8-bit literals.
                    if (length == kFastMinMatch && distance > kFastFarShortMatch) {
                        length = 0;
                    }
                }
            }
            if (length != 0) {
                const FastSymbol& lengthSymbol = kLengthSymbols[length - kFastMinMatch];
                bits.Put(lengthSymbol.bits, lengthSymbol.length);
                const FastSymbol distanceSymbol = DistanceSymbol(distance);
                bits.Put(distanceSymbol.bits, distanceSymbol.length);
                p += length;
                // Hashing the last position of the match reads up to in[p + 1], so bytes must
                // remain behind it.
                if (inLength - p >= kFastMinMatch) {
                    // Point the table into the match, at its last positions.
                    const unsigned refresh = (length - kFastMinMatch) % distance + kFastMinMatch;
                    // Long runs with a short distance enter only their tail: length 258 at
                    // distance 1 refreshes 3 positions, length 10 at distance 4 refreshes 6.
                    for (unsigned q = p - refresh; q < p; ++q) {
                        table[FastHash(in + q)] = static_cast<std::uint16_t>(q);
                    }
                }
            } else {
                bits.Put(kFixedLiteral[in[p]].bits, kFixedLiteral[in[p]].length);
                table[hash] = static_cast<std::uint16_t>(p);
                ++p;
            }
            bits.FlushBytes();
            if (bits.Position() >= giveUp) {
                abandoned = true;
                break;
            }
        }
    }

    unsigned char* end = nullptr;
    if (abandoned) {
        // Takes the whole input again from its start; bits still pending in the writer are
        // dropped.
        end = PutStoredBlocks(body, in, inLength);
    } else {
        // At most two bytes are left here, too few for a match.
        for (; p < inLength; ++p) {
            bits.Put(kFixedLiteral[in[p]].bits, kFixedLiteral[in[p]].length);
        }
        bits.Put(kFixedLiteral[kFastEndOfBlock].bits, kFixedLiteral[kFastEndOfBlock].length);
        bits.FlushAll();
        end = bits.Position();
    }
    return static_cast<unsigned>(PutAdlerBigEndian(end, in, inLength) - start);
}

}  // namespace resizer
