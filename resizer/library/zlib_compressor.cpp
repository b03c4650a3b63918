/*
 * Compresses a whole buffer into one zlib stream, or expands one back, in a single call over
 * memory the caller owns. The base class holds the zlib state, and each derived class sets it up,
 * rewinds it for every call and releases it. Because a call overwrites that shared state, one
 * object can serve many calls in turn but not two at once. Failures leave as exceptions, so a
 * returned value is always a byte count.
 */
#include "resizer/library/zlib_compressor.h"

#include <cstring>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_deflateInitFailed{kInternalErrorCode,
                                          "Internal error: deflateInit failed"};
constinit StaticError g_deflateResetFailed{kInternalErrorCode,
                                           "Internal error: deflateReset failed"};
constinit StaticError g_deflateFailed{kInternalErrorCode, "Internal error: deflate failed"};
constinit StaticError g_inflateInitFailed{kInternalErrorCode,
                                          "Internal error: inflateInit failed"};
constinit StaticError g_inflateResetFailed{kInternalErrorCode,
                                           "Internal error: inflateReset failed"};

// zlib's out-of-memory status as the image error, any other failure as the
// given one.
[[noreturn]] void ThrowZlibFailure(int status, ErrorData& otherwise) {
    if (status == Z_MEM_ERROR) {
        ThrowNotEnoughMemory();
    }
    throw Error(otherwise);
}

}  // namespace

ZLibCompressorBase::ZLibCompressorBase() noexcept {
    // Must precede the init calls of the derived constructors: zlib reads the allocator hooks from
    // here, and null ones select its default allocator.
    std::memset(&stream_, 0, sizeof stream_);
}

unsigned ZLibCompressorBase::MaxOutputSize(unsigned inLength) const {
    return compression_format::ZlibBound(inLength);
}

ZLibCompressor::ZLibCompressor(int level) {
    const int status = deflateInit(&stream_, level);
    // A throw here means the destructor does not run, so deflateEnd never sees a stream that
    // failed to initialise.
    if (status != Z_OK) {
        ThrowZlibFailure(status, g_deflateInitFailed);
    }
}

ZLibCompressor::~ZLibCompressor() {
    deflateEnd(&stream_);
}

unsigned ZLibCompressor::Process(const void* input, unsigned inLength, void* out,
                                 unsigned outCapacity) {
    int status = deflateReset(&stream_);
    if (status != Z_OK) {
        ThrowZlibFailure(status, g_deflateResetFailed);
    }
    stream_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
    stream_.avail_in = inLength;
    stream_.next_out = static_cast<Bytef*>(out);
    stream_.avail_out = outCapacity;
    status = deflate(&stream_, Z_FINISH);
    // With Z_FINISH, a full output buffer gives Z_OK or Z_BUF_ERROR, so even Z_OK is a failure
    // here.
    if (status != Z_STREAM_END) {
        ThrowZlibFailure(status, g_deflateFailed);
    }
    // Capacity less the room left: 100 offered and 40 unused gives 60.
    return outCapacity - stream_.avail_out;
}

ZLibDecompressor::ZLibDecompressor() {
    const int status = inflateInit(&stream_);
    if (status != Z_OK) {
        ThrowZlibFailure(status, g_inflateInitFailed);
    }
}

ZLibDecompressor::~ZLibDecompressor() {
    inflateEnd(&stream_);
}

unsigned ZLibDecompressor::Process(const void* input, unsigned inLength, void* out,
                                   unsigned outCapacity) {
    int status = inflateReset(&stream_);
    if (status != Z_OK) {
        ThrowZlibFailure(status, g_inflateResetFailed);
    }
    stream_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(input));
    stream_.avail_in = inLength;
    // zlib refuses a null output even for a stream of nothing, which is what
    // an empty chunk's caller may pass.
    Bytef none = 0;
    stream_.next_out = out != nullptr ? static_cast<Bytef*>(out) : &none;
    stream_.avail_out = out != nullptr ? outCapacity : 0;
    status = inflate(&stream_, Z_FINISH);
    // Tested first, so that a lack of memory is not reported as a damaged image.
    if (status == Z_MEM_ERROR) {
        ThrowNotEnoughMemory();
    }
    // The end of the stream, exactly at the end of the input.
    if (status != Z_STREAM_END || stream_.avail_in != 0) {
        throw Error(ERR_CorruptImage);
    }
    return static_cast<unsigned>(stream_.next_out - (out != nullptr ? static_cast<Bytef*>(out) : &none));
}

}  // namespace resizer
