// Algorithm 1: a fast deflate for chunks, in one pass.
//
// One final block with the fixed Huffman codes of RFC 1951 and a greedy LZ77
// search over a 32768-entry hash table of the last position of each 3-byte
// hash, inside a zlib stream (header 78 01, Adler-32 trailer). When the coded
// form grows past the size of the input stored as it is, the attempt is
// dropped and the input is written as stored blocks instead, which caps the
// output at n + n / 13107 + 11 bytes. Any zlib inflater reads the result.
#pragma once

#include "resizer/library/compression.h"

namespace resizer {

class FastZipCompressor final : public Compressor {
  public:
    // An output capacity below MaxOutputSize(inLength) raises
    // "Internal error: FastZipCompressor destination buffer too small".
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override;
    // n + n / 13107 + 11.
    unsigned MaxOutputSize(unsigned inLength) const override;
};

}  // namespace resizer
