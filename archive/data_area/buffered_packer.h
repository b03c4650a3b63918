// The packer of one stream of the data area (archive/data_area/async_writer.h): it takes
// the framed blocks of the stream's chunks from their chunk writers
// (archive/data_area/front_writer.h), copies their bytes into segments of
// data_pipeline::kSegmentSize bytes and has the pool's threads deflate the
// segments in parallel (archive/data_area/deflate_codec.h), each with the segment
// before it as its history. Finished segments pass to the stream's chunk
// buffer (archive/data_area/buffered_file_writer.h) strictly in order, whichever thread
// finishes first; the last one ends the deflate stream, closes the chunk
// buffer and reports the packer finished.
//
// A framed block goes back to the queue budget as soon as its bytes are
// copied, so the producer keeps reusing a few blocks however small its
// chunks are; the segments come from the input budget and go back once they
// are deflated and the next segment has taken its history from them.
//
// The producer's side (CreateRawData, Write, Close) belongs to one thread and
// never waits for a deflate: it waits only for memory, in the budgets. A
// failed write of the output file or a deflater that fails turns the packer
// bad; segments are then no longer deflated, only returned to their budgets.
// The producer waits for a segment slot before it queues a segment; the last
// segment of a stream is queued at Close without waiting (Close may run under
// the writer's lock), taking a slot only when one is free.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "archive/data_area/buffered_file_writer.h"
#include "archive/data_area/front_writer.h"
#include "archive/data_area/packer_pool.h"
#include "archive/format/chunk_stream.h"
#include "common/mutex.h"
#include "common/semaphore.h"

namespace Archive {

// Told by a packer, on a pool thread, that its stream is complete.
class WritersInvalidator {
  public:
    virtual ~WritersInvalidator() = default;
    virtual bool Invalidate(FileWriter* packer) = 0;
};

struct PackerContext {
    WritersInvalidator& invalidator;
    BufferUsurer& queue_budget;  // the framed blocks
    BufferUsurer& input_budget;  // the segments
    PackerPool& pool;
    BufferedFileWriter& file_writer;
    // One count per segment that may be queued or deflated but not yet
    // passed on, so that the compressed blocks held back behind a slow
    // segment stay within the file writer's budget.
    Semaphore& segment_slots;
};

class BufferedPacker final : public FileWriter, public WritersRegistry {
  public:
    // final: the chunk buffer writer of the stream, taken over.
    BufferedPacker(const PackerContext& context, std::unique_ptr<FileWriter> final);
    // Only once the packer has reported itself finished.
    ~BufferedPacker() override;

    // A block of the queue budget for this stream; empty when closed or bad.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // Adds the framed block to the stream; dropped when closed or bad.
    void Write(std::unique_ptr<raw_data> block) override;
    // Frames a whole chunk straight into the segments, as a FrontWriter given
    // these blocks would (Writer::WriteChunk): no block of the queue budget is
    // taken. No chunk writer of this packer may be open. The packer's error;
    // FILE_WRITE_ERROR when closed.
    [[nodiscard]] file_error WriteChunk(ChunkId id, const unsigned char* bytes,
                                        std::span<const unsigned> blocks);
    // No more blocks: the last segment is queued (first call only). The
    // packer's error; never waits.
    [[nodiscard]] file_error Close() override;
    // Framed bytes accepted so far: the stream's unpacked size.
    file_off_t GetWriteCount() const override { return count_; }

    bool IsPresent(FileWriter* writer) override;
    bool Connect(FileWriter* writer) override;
    bool Disconnect(FileWriter* writer) override;

    FileWriter* GetFinal() const noexcept { return final_.get(); }
    bool IsClosed() const noexcept { return closed_; }
    // Why a segment could not be deflated; success when none failed.
    file_error GetFailure();
    // Whether one failed (GetFailure without its lock).
    bool Failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  private:
    struct SegmentBuffer;
    struct Segment;
    class SegmentOutput;

    // Takes over the pipeline's failure, if any; true while good.
    bool CheckGood();
    // Copies size bytes into the segments, queueing each one that is full
    // when more bytes follow; false when no segment memory can be had.
    bool Append(const unsigned char* data, unsigned size);
    // Queues the current segment; end: it is the stream's last.
    void Dispatch(bool end);
    // On a pool thread.
    void Pack(Segment& segment, SegmentDeflater* deflater);
    void Publish(Segment& segment);

    const PackerContext context_;
    const std::unique_ptr<FileWriter> final_;
    file_off_t count_ = 0;
    bool closed_ = false;
    std::unique_ptr<Segment> current_;

    Mutex publish_lock_;
    std::deque<std::unique_ptr<Segment>> pending_;
    file_error failure_;
    std::atomic<bool> failed_{false};
    bool finished_ = false;
};

}  // namespace Archive
