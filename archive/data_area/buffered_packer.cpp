/*
 * Deflates one stream in parallel by cutting its bytes into segments of kSegmentSize. Write and
 * WriteChunk copy their input into the current segment through Append; Dispatch passes a full one
 * to the pool, whose threads run Pack, and Publish hands the results to the stream's writer in
 * segment order, whichever finishes first. Each segment keeps its predecessor's buffer as deflate
 * history. Close dispatches the end segment, and publishing that one closes the output and reports
 * the packer to the invalidator. The publish lock guards the pending list, the done marks and the
 * first failure.
 */
#include "archive/data_area/buffered_packer.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"

namespace Archive {

// The bytes of one segment, from the input budget. The segment and, as its
// history, the next segment share it; the last one to let go returns it.
struct BufferedPacker::SegmentBuffer {
    SegmentBuffer(BufferUsurer& from, std::unique_ptr<raw_data> memory) noexcept
        : budget(from), block(std::move(memory)) {}
    ~SegmentBuffer() { budget.Debit(std::move(block)); }
    SegmentBuffer(const SegmentBuffer&) = delete;
    SegmentBuffer& operator=(const SegmentBuffer&) = delete;

    unsigned char* Data() const noexcept { return static_cast<unsigned char*>(block->GetData()); }

    BufferUsurer& budget;
    std::unique_ptr<raw_data> block;
    // Grows only while its segment is the current one. After dispatch the buffer no longer
    // changes, so this segment's thread and the next one's can read it together without a lock.
    unsigned filled = 0;
};

struct BufferedPacker::Segment final : PackerPool::Job {
    explicit Segment(BufferedPacker& owner) noexcept : packer(owner) {}

    void Run(SegmentDeflater* deflater) override { packer.Pack(*this, deflater); }

    BufferedPacker& packer;
    std::shared_ptr<SegmentBuffer> buffer;    // none while the stream had no byte
    std::shared_ptr<SegmentBuffer> previous;  // the history; none for a stream's first
    bool end = false;
    // Publish signals a slot only for segments that took one; an end segment may have gone
    // without, and signalling for it would raise the limit.
    bool holds_slot = false;
    std::vector<std::unique_ptr<raw_data>> output;
    file_error failure;
    bool done = false;  // under the packer's publish lock
};

// The compressed blocks of one segment, from the stream's chunk buffer writer.
class BufferedPacker::SegmentOutput final : public DeflateOutput {
  public:
    SegmentOutput(FileWriter& target, std::vector<std::unique_ptr<raw_data>>& blocks) noexcept
        : target_(target), blocks_(blocks) {}

    bool Space(unsigned char*& at, unsigned& room) override {
        // A full block is put away only when more room is asked for. With a length of 100 and 60
        // bytes committed, the next call offers 40 bytes at offset 60; with 100 committed, it
        // starts a new block.
        if (current_ != nullptr && filled_ == current_->GetLength()) {
            blocks_.push_back(std::move(current_));
        }
        if (current_ == nullptr) {
            current_ = target_.CreateRawData(blocks::kDefaultBlockRequest);
            filled_ = 0;
            if (current_ == nullptr) {
                return false;
            }
        }
        at = static_cast<unsigned char*>(current_->GetData()) + filled_;
        room = current_->GetLength() - filled_;
        return true;
    }

    void Commit(unsigned written) override { filled_ += written; }

    // Keeps the block being filled, if it holds anything.
    void Finish() {
        if (current_ != nullptr && filled_ != 0) {
            // The file writer writes a block's whole length, so the unused tail has to be cut off.
            current_->SetLength(filled_);
            blocks_.push_back(std::move(current_));
        }
        current_.reset();
    }

  private:
    FileWriter& target_;
    std::vector<std::unique_ptr<raw_data>>& blocks_;
    std::unique_ptr<raw_data> current_;
    unsigned filled_ = 0;
};

// A segment exists from the start, though without a buffer, so that a stream closed before its
// first byte still has an end segment to dispatch.
BufferedPacker::BufferedPacker(const PackerContext& context, std::unique_ptr<FileWriter> final)
    : context_(context), final_(std::move(final)), current_(std::make_unique<Segment>(*this)) {
    QVA_ASSERT(final_ != nullptr);
}

BufferedPacker::~BufferedPacker() {
    Common::Locker<Mutex> hold(publish_lock_);
    // Close alone does not permit destruction: pool threads use the packer until the end segment
    // is published.
    QVA_ASSERT(finished_ && pending_.empty());
}

// Brings failures noted by other threads into this object's own error state, on the caller's
// thread. A failed file write takes precedence over a failed deflater.
bool BufferedPacker::CheckGood() {
    if (Good()) {
        if (context_.file_writer.Failed()) {
            SetError(context_.file_writer.GetWriteError());
        } else if (failed_.load(std::memory_order_acquire)) {
            SetError(GetFailure());
        }
    }
    return Good();
}

file_error BufferedPacker::GetFailure() {
    Common::Locker<Mutex> hold(publish_lock_);
    return failure_;
}

std::unique_ptr<raw_data> BufferedPacker::CreateRawData(unsigned size) {
    if (closed_ || !CheckGood()) {
        return nullptr;
    }
    return context_.queue_budget.Credit(this, size);
}

void BufferedPacker::Write(std::unique_ptr<raw_data> block) {
    if (block == nullptr || closed_ || !CheckGood()) {
        return;  // a given block goes back to its budget as it is destroyed
    }
    count_ += block->GetLength();
    if (!Append(static_cast<const unsigned char*>(block->GetData()), block->GetLength())) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    context_.queue_budget.Debit(std::move(block));
}

// Frames one chunk whose data lies contiguously at bytes, split into the given lengths. For
// lengths 10, 0, 5, 0 the last index is 2: a block of 10 carries the first mark, a block of 5 the
// last mark, and the empty ones produce no header.
file_error BufferedPacker::WriteChunk(ChunkId id, const unsigned char* bytes,
                                      std::span<const unsigned> blocks) {
    if (!CheckGood()) {
        return CurrentError();
    }
    if (closed_) {
        // Not dropped as if written: the writer never hands out a closed stream.
        return file_error(LINE_TAG, FILE_WRITE_ERROR);
    }
    // The last block with data carries the chunk's end; a chunk without
    // data is one empty block.
    std::size_t last = blocks.size();
    for (std::size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i] != 0) {
            last = i;
            break;
        }
    }
    std::uint8_t first = data_stream::CHUNK_FIRST_BUFFER;
    unsigned char header[data_stream::kMaxHeaderSize];
    const auto frame = [&](const unsigned char* data, unsigned length, bool end) {
        // The first mark goes into one header only, as it is cleared right after. A chunk without
        // data gets both marks in its single header.
        const unsigned size = WriteBlockHeader(header, id, length,
                                               first | (end ? data_stream::CHUNK_LAST_BUFFER : 0));
        first = 0;
        count_ += size + length;
        return Append(header, size) && Append(data, length);
    };
    bool appended = true;
    if (last == blocks.size()) {
        appended = frame(bytes, 0, true);
    } else {
        for (std::size_t i = 0; i <= last && appended; ++i) {
            if (blocks[i] != 0) {
                appended = frame(bytes, blocks[i], i == last);
            }
            // Advances past skipped entries too, which is harmless because their length is 0.
            bytes += blocks[i];
        }
    }
    if (!appended) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return CurrentError();
}

bool BufferedPacker::Append(const unsigned char* data, unsigned size) {
    while (size != 0) {
        // A full segment waits until another byte arrives. Thus a stream of exactly kSegmentSize
        // bytes is one segment, dispatched by Close as the end, and not a full one followed by an
        // empty one.
        if (current_->buffer != nullptr &&
            current_->buffer->filled == data_pipeline::kSegmentSize) {
            Dispatch(false);
        }
        if (current_->buffer == nullptr) {
            std::unique_ptr<raw_data> memory =
                context_.input_budget.Credit(this, data_pipeline::kSegmentSize);
            if (memory == nullptr) {
                // Pieces copied earlier stay in the stream, so a chunk may be cut short here; the
                // callers set the error, and CheckGood then refuses further input.
                return false;
            }
            current_->buffer =
                std::make_shared<SegmentBuffer>(context_.input_budget, std::move(memory));
        }
        SegmentBuffer& buffer = *current_->buffer;
        // With 3 bytes of room left and 10 to add, this pass copies 3 and the next one 7 into a
        // new segment.
        const unsigned piece = std::min(size, data_pipeline::kSegmentSize - buffer.filled);
        std::memcpy(buffer.Data() + buffer.filled, data, piece);
        buffer.filled += piece;
        data += piece;
        size -= piece;
    }
    return true;
}

// Does not wait for the pool, so the result covers only failures known by now.
file_error BufferedPacker::Close() {
    if (!closed_) {
        // Set first because Dispatch(true) leaves current_ null; the entry points check closed_
        // before they append.
        closed_ = true;
        Dispatch(true);
    }
    CheckGood();
    return CurrentError();
}

void BufferedPacker::Dispatch(bool end) {
    std::unique_ptr<Segment> next;
    if (!end) {
        next = std::make_unique<Segment>(*this);
        // Taken before current_ is moved away; it keeps the buffer alive until the next segment
        // has used it as history.
        next->previous = current_->buffer;
        // Holds the producer back until Publish frees a slot, which limits the full segments
        // dispatched but not yet published.
        context_.segment_slots.Wait();
        current_->holds_slot = true;
    } else {
        // Maybe under the writer's lock: never wait here.
        current_->holds_slot = context_.segment_slots.Wait(0);
    }
    Segment* segment = current_.get();
    segment->end = end;
    {
        Common::Locker<Mutex> hold(publish_lock_);
        // Listed before it is submitted, since a pool thread may finish it at once and Publish
        // looks for it here. The order of this list is the order of the stream.
        pending_.push_back(std::move(current_));
    }
    current_ = std::move(next);
    context_.pool.Submit(segment);  // segment may be gone once this returns
}

void BufferedPacker::Pack(Segment& segment, SegmentDeflater* deflater) {
    // After a failure the work is skipped, but Publish below still runs; otherwise this segment
    // would block those behind it, its slot would stay taken and the stream would never end.
    if (!failed_.load(std::memory_order_acquire) && !context_.file_writer.Failed()) {
        if (deflater == nullptr) {
            segment.failure = file_error(LINE_TAG, FILE_CREATE_ERROR);
        } else {
            const SegmentBuffer* previous = segment.previous.get();
            // The history is the tail of the previous buffer: with 100 bytes filled and a
            // kHistorySize of 40 it starts at byte 60.
            const unsigned history =
                previous != nullptr ? std::min(previous->filled, data_stream::kHistorySize) : 0;
            bool good = deflater->Begin(
                previous != nullptr ? previous->Data() + previous->filled - history : nullptr,
                history);
            segment.previous.reset();  // the deflater has its own copy now
            SegmentOutput output(*final_, segment.output);
            const SegmentBuffer* buffer = segment.buffer.get();
            // A stream without a byte passes null and 0 here, and the end flag alone makes the
            // deflater finish it.
            good = good && deflater->Deflate(buffer != nullptr ? buffer->Data() : nullptr,
                                             buffer != nullptr ? buffer->filled : 0, true,
                                             segment.end, output);
            output.Finish();
            if (!good) {
                segment.failure = file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
            }
        }
    }
    segment.previous.reset();
    // Given back now, because a finished segment may still wait a long time for an older one.
    segment.buffer.reset();
    Publish(segment);
}

void BufferedPacker::Publish(Segment& segment) {
    bool finished = false;
    {
        Common::Locker<Mutex> hold(publish_lock_);
        segment.done = true;
        // If the second segment finishes before the first, this loop does nothing; the first one's
        // call then publishes both. The segment passed in may be destroyed here, so it is not used
        // afterwards.
        while (!pending_.empty() && pending_.front()->done) {
            const std::unique_ptr<Segment> next = std::move(pending_.front());
            pending_.pop_front();
            // Keeps the first failure in stream order, not in time; output from that segment on is
            // dropped.
            if (failure_.Code() == 0 && next->failure.Code() != 0) {
                failure_ = next->failure;
                failed_.store(true, std::memory_order_release);
            }
            if (failure_.Code() == 0 && !context_.file_writer.Failed()) {
                for (std::unique_ptr<raw_data>& block : next->output) {
                    // Written under the lock, so that two pool threads cannot mix the blocks of
                    // different segments.
                    final_->Write(std::move(block));
                }
            }
            next->output.clear();
            if (next->holds_slot) {
                context_.segment_slots.Signal();
            }
            if (next->end) {
                (void)final_->Close();
                finished_ = finished = true;
            }
        }
    }
    // Last: once told, the writer may destroy this packer.
    if (finished) {
        (void)context_.invalidator.Invalidate(this);
    }
}

bool BufferedPacker::IsPresent(FileWriter* writer) {
    QVA_ASSERT(writer != nullptr);
    return false;
}

// Connect and Disconnect accept a writer without recording it, which is why IsPresent answers
// false for each one.
bool BufferedPacker::Connect(FileWriter* writer) {
    QVA_ASSERT(writer != nullptr);
    return true;
}

bool BufferedPacker::Disconnect(FileWriter* writer) {
    QVA_ASSERT(writer != nullptr);
    return true;
}

}  // namespace Archive
