// Raw deflate and inflate for the data area, on zlib or, where the build
// carries them, on ISA-L and libdeflate. Every way the bytes are ordinary raw
// deflate streams (window bits -15, a 32 KiB window) that any inflater reads;
// the choice is a matter of speed and size only.
//
// Codec::Best takes ISA-L for inflating, and for the deflate levels where its
// output stays within 2 % of zlib's size at that level (measured on the data
// sets of bench/README.md) while it is faster; libdeflate for level 9, where
// it is two to three times faster than zlib and its output about as small
// (smaller on two of the three sets, though it starts each segment without
// the history); zlib everywhere else, and for what the build lacks.
//
// A SegmentDeflater deflates a stream in segments that may run on different
// threads: each segment begins from the stream's bytes before it as its
// history (none for a stream's first; a deflater may leave it unused, at a
// cost in size only) and, but for the last, ends with a sync flush, so that
// the segments' outputs joined in order form one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Archive {

enum class Codec { Best, Zlib, Isal, Libdeflate };

// The build carries ISA-L.
bool HaveIsal() noexcept;
// The build carries libdeflate (deflating only).
bool HaveLibdeflate() noexcept;

// Where a deflater puts its output: blocks it asks for one at a time.
class DeflateOutput {
  public:
    virtual ~DeflateOutput() = default;
    // Free space to write into: the rest of the current block, or a new block
    // when it is full. False when no block can be had.
    virtual bool Space(unsigned char*& at, unsigned& room) = 0;
    // written bytes of the last space given were filled.
    virtual void Commit(unsigned written) = 0;
};

class SegmentDeflater {
  public:
    virtual ~SegmentDeflater() = default;
    // Begins a segment that follows history (at most data_stream::kHistorySize
    // bytes; none for the first segment of a stream). False on a failure.
    [[nodiscard]] virtual bool Begin(const unsigned char* history, unsigned size) = 0;
    // Deflates size bytes of the segment. last: they are its last bytes, after
    // which the segment ends with the stream's final block (end) or a sync
    // flush. False when the deflater or the output fails.
    [[nodiscard]] virtual bool Deflate(const unsigned char* data, unsigned size, bool last,
                                       bool end, DeflateOutput& output) = 0;
};

// A deflater at level (0 to 9, as zlib's levels) on the codec chosen for it;
// null when it cannot be set up (an invalid level, no memory).
std::unique_ptr<SegmentDeflater> CreateSegmentDeflater(unsigned level, Codec codec);
// The codec that CreateSegmentDeflater takes for level.
Codec DeflateCodecFor(unsigned level, Codec codec);

class Inflater {
  public:
    enum Result { kMore, kEnd, kError };

    virtual ~Inflater() = default;
    // Starts a new stream; false when the inflater cannot be set up.
    [[nodiscard]] virtual bool Reset() = 0;
    // Inflates from input into output; taken and produced receive the bytes
    // used of each. kEnd: the stream's final block is complete.
    //
    // An inflater may take more input than the output it gives for it (all
    // of it, even) and give the rest of that output in later steps. A reader
    // whose input has run out therefore asks again, with no input, while the
    // last step gave anything; only a step that gives nothing means the input
    // really ended.
    virtual Result Inflate(const unsigned char* input, unsigned size, unsigned char* output,
                           unsigned room, unsigned& taken, unsigned& produced) = 0;
    // After kEnd: input bytes taken that lie behind the stream's end (the
    // inflater may read ahead of the end).
    virtual unsigned Unused() const = 0;
};

// Null when the inflater cannot be made.
std::unique_ptr<Inflater> CreateInflater(Codec codec);

// The CRC-32 of the deflate formats (zlib's crc32: crc is the value of the
// bytes before, 0 to begin), on ISA-L's folding code where the build has it.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace Archive
