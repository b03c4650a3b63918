// Chunk compression of partition images: one buffer in, one buffer out.
//
// Every chunk, disk chunk and chunk map is compressed as a unit with the
// algorithm of its stream, with no state carried from one call to the next,
// and every algorithm has a known bound of its output, so that callers size
// their buffers once (MaxOutputSize) and no compressor needs a second one.
// All algorithms but 0 produce zlib-format data (RFC 1950 around RFC 1951),
// which one decompressor reads whatever wrote it. The ids are stored in
// archives; their forms are in resizer/library/compression_format.h.
//
// Failures are thrown (resizer/library/reserror.h): ERR_CorruptImage for data
// that does not decompress exactly (damaged, cut, oversized, or followed by
// extra bytes), NotEnoughMemory, and internal errors for a caller's misuse
// (an output buffer below the bound, an unknown id). A failed call leaves the
// object usable; one object serves one thread at a time.
#pragma once

#include <memory>

#include "resizer/library/compression_format.h"

namespace resizer {

class StoreBuilder;
class StoreReader;

class Compressor {
  public:
    virtual ~Compressor() = default;
    // Compresses or decompresses input[0, inLength) into out[0, outCapacity)
    // in one call; returns the number of bytes written.
    virtual unsigned Process(const void* input, unsigned inLength, void* out,
                             unsigned outCapacity) = 0;
    // The most bytes Process can write for inLength input bytes (for a
    // compressor; a decompressor's caller sizes its output from the expected
    // uncompressed size instead).
    virtual unsigned MaxOutputSize(unsigned inLength) const = 0;
};

// A new compressor or decompressor of algorithm 0 to 11; any other id raises
// its internal error.
std::unique_ptr<Compressor> CreateCompressor(compression_algorithm algorithm);
std::unique_ptr<Compressor> CreateDecompressor(compression_algorithm algorithm);

// The algorithm in a map header: 0 as a marker, every other known id as
// nothing (they all decompress alike, so the level is not kept).
void EncodeCompressionAlgorithm(StoreBuilder& store, compression_algorithm algorithm);
// 0 when the marker is present, otherwise 2 (a zlib-format stream).
compression_algorithm DecodeCompressionAlgorithm(StoreReader& store);

}  // namespace resizer
