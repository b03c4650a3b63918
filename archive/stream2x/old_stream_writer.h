// The writer of the 2.x chunk stream (archive/format/format.h), through which every
// point-in-time header is written.
//
// Chunks are compressed in parallel, one worker thread per chunk with at most
// as many chunks in compression as there are processors, while one output
// thread writes them to the file strictly in the order CreateChunk began them,
// however the compression threads interleave. Each chunk is one raw deflate
// stream with the CRC-32 of its bytes behind it. Memory for all blocks comes
// from two budgets (archive/stream2x/old_stream_budget.h): the producer waits when too
// many chunks are in compression or a budget is exhausted.
//
// The first failure anywhere (a write of the file, a deflater that cannot be
// set up) is kept: from then on CreateChunk fails at once with it and leaves
// the handle empty, chunk writers turn bad and drop what they are given, and
// Flush returns it once everything has drained. The file keeps what had been
// written before.
#pragma once

#include <functional>
#include <memory>

#include "archive/format/chunk_stream.h"

namespace Archive {

// Watches the compression threads (tests use it to hold a chunk back). Called
// on the chunk's compression thread.
class OldStreamObserver {
  public:
    virtual ~OldStreamObserver() = default;
    // Every byte of the chunk has been deflated; its end is not written yet.
    virtual void BeforeChunkEnd(ChunkId id) {}
    // The chunk's end (deflate end and check value) has been written.
    virtual void AfterChunkEnd(ChunkId id) {}
};

struct OldStreamOptions {
    // Chunks in compression at once; 0: the number of processors.
    unsigned processors = 0;
    // Limit of each budget in bytes; 0: CalculateMaxMemory().
    std::uint32_t memory_limit = 0;
    // Not owned; may be null.
    OldStreamObserver* observer = nullptr;
};

// The 2.x writer over file (not owned; it must outlive the writer) at deflate
// level 0 to 9. Never empty.
std::unique_ptr<Writer> CreateOldAsyncStream(o_file* file, unsigned level);
std::unique_ptr<Writer> CreateOldAsyncStream(o_file* file, unsigned level,
                                             const OldStreamOptions& options);

}  // namespace Archive
