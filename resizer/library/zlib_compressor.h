// Algorithms 2 to 11 (zlib levels 0 to 9) and the decompressor of every
// zlib-format stream (algorithms 1 to 11).
//
// Each object keeps one zlib stream from construction to destruction and
// resets it at the start of every call. A zlib out-of-memory status becomes
// NotEnoughMemory here, since zlib allocates through its own hooks and never
// throws.
#pragma once

#include <zlib.h>

#include "resizer/library/compression.h"

namespace resizer {

class ZLibCompressorBase : public Compressor {
  public:
    ZLibCompressorBase(const ZLibCompressorBase&) = delete;
    ZLibCompressorBase& operator=(const ZLibCompressorBase&) = delete;
    // n + n / 1000 + 12.
    unsigned MaxOutputSize(unsigned inLength) const override;

  protected:
    ZLibCompressorBase() noexcept;

    z_stream stream_;
};

// The whole input as one zlib stream; an output that does not fit raises
// "Internal error: deflate failed".
class ZLibCompressor final : public ZLibCompressorBase {
  public:
    // level 0 to 9.
    explicit ZLibCompressor(int level);
    ~ZLibCompressor() override;
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override;
};

// Exactly one whole zlib stream: anything else (damaged, cut, larger than the
// output, followed by more bytes) is ERR_CorruptImage.
class ZLibDecompressor final : public ZLibCompressorBase {
  public:
    ZLibDecompressor();
    ~ZLibDecompressor() override;
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override;
};

}  // namespace resizer
