// The writer of a point in time's data area (archive/format/format.h, data_stream):
// the Writer through which the backup, the cloning and the conversion write
// every item's chunks and the end-of-data chunk.
//
// Chunks are framed as they are written (archive/data_area/front_writer.h) and packed
// into streams of about data_stream::kStreamSize unpacked bytes. Each stream
// has a packer (archive/data_area/buffered_packer.h) whose segments the pool's threads
// deflate in parallel (archive/data_area/packer_pool.h), so a single large file is
// compressed on every processor; one thread (archive/data_area/buffered_file_writer.h)
// writes the streams to the output file strictly in the order they were
// begun. At most as many streams as processors are open at once: a new one
// waits in CreateChunk until an older one has been packed. Three budgets
// (archive/data_area/data_budget.h) bound the memory between the stages: the queued
// input blocks, the segments' histories and the compressed blocks waiting
// for the file.
//
// A position asked for with a chunk gets its unpacked offset at once; its
// stream offset (preset by the caller to where the writer's output begins)
// grows by the stream's offset in the output once the stream is written, at
// the latest when Flush returns.
//
// The first failure (a write of the output file, a deflater) is kept: from
// then on CreateChunk fails at once with it, chunk writers turn bad and drop
// what they are given, and Flush returns it once everything has drained.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/deflate_codec.h"
#include "archive/format/chunk_stream.h"

namespace Archive {

class WorkPool;

// The most memory each of the writer's budgets held, for tests and benchmarks.
struct DataAreaMemory {
    std::uint64_t maximum = 0;  // of each budget
    std::uint64_t queue = 0;    // queued input blocks
    std::uint64_t input = 0;    // segments' histories
    std::uint64_t file = 0;     // compressed blocks waiting for the file
};

struct AsyncStreamOptions {
    // Streams open at once and packing threads; 0: the number of processors.
    unsigned processors = 0;
    // Maximum of each budget in bytes; 0: CalculateDataMemory().
    std::uint32_t memory_limit = 0;
    Codec codec = Codec::Best;
    // Filled when the writer is destroyed; not owned, may be null.
    DataAreaMemory* memory_report = nullptr;
    // The threads that deflate; null: the process's (WorkPool::Shared()).
    // Not owned; it outlives the writer.
    WorkPool* pool = nullptr;
};

// The writer over target (not null, not owned; it must outlive the writer),
// writing from target's current position on, at deflate level 0 to 9. Never
// empty; an invalid level makes every CreateChunk fail with FILE_CREATE_ERROR.
std::unique_ptr<Writer> CreateAsyncStream(o_file* target, unsigned level);
std::unique_ptr<Writer> CreateAsyncStream(o_file* target, unsigned level,
                                          const AsyncStreamOptions& options);

}  // namespace Archive
