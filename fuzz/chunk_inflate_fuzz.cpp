// Fuzz target: the chunk decompressors of the partition images. Input: the
// algorithm id (one byte), the expected uncompressed length (u24,
// little-endian, at most 2 MiB used), then the stored chunk. The chunk is
// decompressed into a buffer of exactly the expected length, as readers do:
// any bytes give the data or ERR_CorruptImage (an unknown id its internal
// error) and nothing is written past the buffer. Data that decompresses is
// compressed again with the same id, within the id's bound, and comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr std::size_t kHeaderBytes = 4;
constexpr unsigned kMaxExpected = 2u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes || size > 0x400000) {
        return 0;
    }
    const resizer::compression_algorithm algorithm = data[0];
    const unsigned expected =
        (data[1] | (unsigned{data[2]} << 8) | (unsigned{data[3]} << 16)) % (kMaxExpected + 1);
    const std::uint8_t* chunk = data + kHeaderBytes;
    const auto chunkSize = static_cast<unsigned>(size - kHeaderBytes);

    std::vector<std::uint8_t> out;
    unsigned length = 0;
    const Common::Error inflated = resizer::Guard([&] {
        const auto decompressor = resizer::CreateDecompressor(algorithm);
        out.resize(expected);
        length = decompressor->Process(chunk, chunkSize, out.data(), expected);
    });
    if (algorithm > resizer::compression_format::kLast) {
        Require(inflated.Code() == resizer::kInternalErrorCode);
        return 0;
    }
    Require(inflated.Code() == 0 || inflated.Code() == resizer::ERR_CorruptImage.Code());
    if (inflated.Code() != 0) {
        return 0;
    }
    Require(length <= expected);

    const Common::Error roundTrip = resizer::Guard([&] {
        const auto compressor = resizer::CreateCompressor(algorithm);
        std::vector<std::uint8_t> packed(compressor->MaxOutputSize(length));
        const unsigned packedSize = compressor->Process(out.data(), length, packed.data(),
                                                        static_cast<unsigned>(packed.size()));
        Require(packedSize <= packed.size());
        std::vector<std::uint8_t> back(length);
        const auto decompressor = resizer::CreateDecompressor(algorithm);
        Require(decompressor->Process(packed.data(), packedSize, back.data(), length) == length);
        out.resize(length);
        Require(back == out);
    });
    Require(roundTrip.Code() == 0);
    return 0;
}
