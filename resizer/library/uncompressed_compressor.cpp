/*
 * Passes a chunk through unchanged with a checksum behind it. The compressor copies the data and
 * appends the sum, lowest byte first; the decompressor recomputes the sum over its input and
 * copies only on a match, so out stays untouched when it throws.
 */
#include "resizer/library/uncompressed_compressor.h"

#include <zlib.h>

#include <cstring>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_uncompressedTooSmall{
    kInternalErrorCode, "Internal error: UncompressedCompressor destination buffer too small"};

// The inner call yields the Adler-32 starting value 1, which is also the sum of an empty chunk.
unsigned UncompressedAdler(const void* data, unsigned length) {
    return static_cast<unsigned>(
        adler32(adler32(0, nullptr, 0), static_cast<const Bytef*>(data), length));
}

}  // namespace

unsigned UncompressedCompressorBase::MaxOutputSize(unsigned inLength) const {
    return compression_format::NoneBound(inLength);
}

unsigned UncompressedCompressor::Process(const void* input, unsigned inLength, void* out,
                                         unsigned outCapacity) {
    // Testing in two steps avoids inLength + 4, which could wrap. For 10 input bytes, a capacity
    // of 13 is refused and 14 accepted.
    if (inLength > outCapacity || outCapacity - inLength < compression_format::kAdlerBytes) {
        throw Error(g_uncompressedTooSmall);
    }
    auto* to = static_cast<unsigned char*>(out);
    if (inLength != 0) {
        std::memcpy(to, input, inLength);
    }
    const unsigned adler = UncompressedAdler(input, inLength);
    for (unsigned i = 0; i < compression_format::kAdlerBytes; ++i) {
        to[inLength + i] = static_cast<unsigned char>(adler >> (8 * i));
    }
    return inLength + compression_format::kAdlerBytes;
}

unsigned UncompressedDecompressor::Process(const void* input, unsigned inLength, void* out,
                                           unsigned outCapacity) {
    // Keeps the subtraction below from wrapping; an input of just the check bytes is an empty
    // chunk.
    if (inLength < compression_format::kAdlerBytes) {
        throw Error(ERR_CorruptImage);
    }
    const unsigned length = inLength - compression_format::kAdlerBytes;
    if (outCapacity < length) {
        throw Error(ERR_CorruptImage);
    }
    const auto* from = static_cast<const unsigned char*>(input);
    unsigned stored = 0;
    for (unsigned i = 0; i < compression_format::kAdlerBytes; ++i) {
        stored |= unsigned{from[length + i]} << (8 * i);
    }
    if (stored != UncompressedAdler(from, length)) {
        throw Error(ERR_CorruptImage);
    }
    if (length != 0) {
        std::memcpy(out, from, length);
    }
    return length;
}

}  // namespace resizer
