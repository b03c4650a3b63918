/*
 * Maps algorithm ids to compressor objects and to their trace in a map header. Ids are matched
 * exactly when compressing, but reading needs just one distinction, uncompressed or zlib format,
 * and the header keeps no more than that. An id outside the known range throws in each function
 * that takes one.
 */
#include "resizer/library/compression.h"

#include "resizer/library/fast_zip_compressor.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"
#include "resizer/library/uncompressed_compressor.h"
#include "resizer/library/zlib_compressor.h"

namespace resizer {

namespace {

constinit StaticError g_unknownCompressor{
    kInternalErrorCode, "Internal error: unknown compression algorithm in CreateCompressor"};
constinit StaticError g_unknownDecompressor{kInternalErrorCode,
                                            "Internal error: unknown decompression algorithm"};
constinit StaticError g_unknownEncoded{
    kInternalErrorCode,
    "Internal error: unknown compression algorithm in EncodeCompressionAlgorithm"};

}  // namespace

std::unique_ptr<Compressor> CreateCompressor(compression_algorithm algorithm) {
    if (algorithm == compression_format::kNone) {
        return std::make_unique<UncompressedCompressor>();
    }
    if (algorithm == compression_format::kFast) {
        return std::make_unique<FastZipCompressor>();
    }
    // The level is the id less 2, so id 7 compresses at level 5.
    if (algorithm >= compression_format::kZlibLevel0 && algorithm <= compression_format::kZlibLevel9) {
        return std::make_unique<ZLibCompressor>(compression_format::ZlibLevel(algorithm));
    }
    throw Error(g_unknownCompressor);
}

std::unique_ptr<Compressor> CreateDecompressor(compression_algorithm algorithm) {
    if (algorithm == compression_format::kNone) {
        return std::make_unique<UncompressedDecompressor>();
    }
    // Ids 1 to 11 share one decompressor, so the id a header yields need not be the one written
    // with.
    if (algorithm <= compression_format::kLast) {
        return std::make_unique<ZLibDecompressor>();
    }
    throw Error(g_unknownDecompressor);
}

void EncodeCompressionAlgorithm(StoreBuilder& store, compression_algorithm algorithm) {
    // An unknown id throws before anything is added to the store.
    if (algorithm == compression_format::kNone) {
        store.Add(compression_format::kUncompressedMarkerTag);
    } else if (algorithm > compression_format::kLast) {
        throw Error(g_unknownEncoded);
    }
}

// Not an exact inverse of the encoder: id 7 is written as nothing and comes back as 2, which is
// enough for CreateDecompressor.
compression_algorithm DecodeCompressionAlgorithm(StoreReader& store) {
    return store.Get(compression_format::kUncompressedMarkerTag) ? compression_format::kNone
                                                                 : compression_format::kZlibLevel0;
}

}  // namespace resizer
