// Algorithm 0: the data as it is, followed by its Adler-32 (little-endian),
// so that a damaged chunk stored without compression is still found out.
#pragma once

#include "resizer/library/compression.h"

namespace resizer {

class UncompressedCompressorBase : public Compressor {
  public:
    // n + 4.
    unsigned MaxOutputSize(unsigned inLength) const override;
};

class UncompressedCompressor final : public UncompressedCompressorBase {
  public:
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override;
};

// ERR_CorruptImage when the input is shorter than its check value, the
// output cannot hold it, or the check value does not match.
class UncompressedDecompressor final : public UncompressedCompressorBase {
  public:
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override;
};

}  // namespace resizer
