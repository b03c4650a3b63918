/*
 * Spreads a sequence of chunks over several packer streams that are compressed in parallel and
 * written through one BufferedFileWriter. The producer adds chunks to the newest stream until it
 * is full, then closes it and begins another, waiting for a permit if too many are unfinished. A
 * finished packer comes back through Invalidate, which records its failure, returns the permit and
 * moves the memory priority to the oldest stream left. Flush closes what is open, waits until no
 * packer is active and then flushes the file writer; a failure met on the way is returned to the
 * producer by a later call.
 */
#include "archive/data_area/async_writer.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "archive/data_area/buffered_file_writer.h"
#include "archive/data_area/buffered_packer.h"
#include "archive/data_area/data_budget.h"
#include "archive/data_area/front_writer.h"
#include "archive/data_area/packer_pool.h"
#include "archive/data_area/work_pool.h"
#include "common/assert.h"
#include "common/event.h"
#include "common/mutex.h"
#include "common/semaphore.h"
#include "common/system.h"

namespace Archive {

namespace {

// Segments in flight: as many as keep every thread busy, and so few that
// the segments and their histories, and the compressed blocks held back
// behind the slowest one (a few default blocks each), stay well within half
// of their budgets.
unsigned SegmentSlots(std::uint32_t budget, unsigned processors) {
    const std::uint32_t byOutput = budget / 2 / (4 * blocks::kLargeBlockSize);
    const std::uint32_t byInput = budget / 2 / (2 * data_pipeline::kSegmentSize);
    // The tighter budget decides, less one slot. If the output allows 10 and the input 6, the
    // result is 5, or 4 with a single processor because of the cap. A room of 0 or 1 gives 1,
    // which also keeps the unsigned subtraction from wrapping.
    const std::uint32_t room = std::min(byOutput, byInput);
    return std::clamp<std::uint32_t>(room > 1 ? room - 1 : 1, 1, 4 * processors);
}

class AsyncWriterImpl final : public Writer, public WritersInvalidator {
  public:
    AsyncWriterImpl(o_file* target, unsigned level, const AsyncStreamOptions& options);
    ~AsyncWriterImpl() override;

    [[nodiscard]] file_error CreateChunk(std::unique_ptr<FileWriter>& writer, ChunkId id,
                                         ComplexOffset* position) override;
    [[nodiscard]] file_error WriteChunk(ChunkId id, ComplexOffset* position,
                                        const unsigned char* bytes,
                                        std::span<const unsigned> blocks) override;
    [[nodiscard]] file_error Flush() override;
    FileWriter* GetRawTarget() const override { return file_writer_.GetRawTarget(); }

    bool Invalidate(FileWriter* packer) override;

  private:
    // The stream a new chunk goes to (its position set when asked for): the
    // newest while it has room, else a new one.
    [[nodiscard]] file_error StreamFor(BufferedPacker*& packer, ComplexOffset* position);
    // A new stream; called under the lock.
    [[nodiscard]] file_error BeginStream(BufferedPacker*& packer, ComplexOffset* position);
    // The first failure of the pipeline, success while there is none.
    [[nodiscard]] file_error Failure();
    void SetPriority(BufferedPacker* packer);

    // Members are initialised in the order declared here: memory_ sizes the budgets below it, and
    // context_ is built from the members above it, so moving them changes what the later ones are
    // given.
    const std::uint32_t memory_;
    DataAreaMemory* report_;
    file_error start_error_;
    BufferedFileWriter file_writer_;
    BufferUsurerImpl queue_budget_;
    BufferUsurerImpl input_budget_;
    Semaphore segment_slots_;
    PackerPool pool_;
    const PackerContext context_;

    // Guards packers_, finished_ and failure_, which the producer's calls and Invalidate both
    // touch.
    Mutex lock_;
    std::deque<std::unique_ptr<BufferedPacker>> packers_;  // oldest first
    // Packers that have reported back. Invalidate parks them here instead of destroying them
    // during the call that names them; the next BeginStream or Flush destroys them.
    std::vector<std::unique_ptr<BufferedPacker>> finished_;
    file_error failure_;
    // One permit per unfinished stream, as many as there are processors.
    Semaphore permits_;
    // Has to start out set: a Flush before the first chunk, such as the destructor's, would
    // otherwise wait for a packer that never existed.
    Event no_packers_{true, true};
};

// A zero memory limit or processor count is replaced by a computed value. The full memory_ goes to
// the queue, input and file budgets separately, so it is not a limit on their sum.
AsyncWriterImpl::AsyncWriterImpl(o_file* target, unsigned level, const AsyncStreamOptions& options)
    : memory_(options.memory_limit != 0 ? options.memory_limit : CalculateDataMemory()),
      report_(options.memory_report),
      file_writer_(*target, memory_),
      queue_budget_(memory_),
      input_budget_(memory_),
      segment_slots_(SegmentSlots(
          memory_, options.processors != 0 ? options.processors : Common::GetNumberOfProcessors())),
      pool_(options.processors != 0 ? options.processors : Common::GetNumberOfProcessors(), level,
            options.codec, options.pool != nullptr ? *options.pool : WorkPool::Shared()),
      context_{*this, queue_budget_, input_budget_, pool_, file_writer_, segment_slots_},
      permits_(options.processors != 0 ? options.processors : Common::GetNumberOfProcessors()) {
    // A trial creation whose result is dropped at once. A constructor cannot return an error, so
    // it is kept for StreamFor to give out at the first chunk.
    if (CreateSegmentDeflater(level, options.codec) == nullptr) {
        start_error_ = file_error(LINE_TAG, FILE_CREATE_ERROR);
    }
}

// Flushing first leaves no active packer that could still use the members about to be destroyed.
// The result is dropped, so a caller that needs it must call Flush itself.
AsyncWriterImpl::~AsyncWriterImpl() {
    (void)Flush();
    if (report_ != nullptr) {
        report_->maximum = memory_;
        report_->queue = queue_budget_.GetHighWater();
        report_->input = input_budget_.GetHighWater();
        report_->file = file_writer_.GetBudget().GetHighWater();
    }
}

file_error AsyncWriterImpl::Failure() {
    if (file_writer_.Failed()) {
        return file_writer_.GetWriteError();
    }
    Common::Locker<Mutex> hold(lock_);
    return failure_;
}

// Called under the lock whenever the front of packers_ changes, so that both budgets name the same
// packer, the oldest unfinished one.
void AsyncWriterImpl::SetPriority(BufferedPacker* packer) {
    queue_budget_.SetHightPriorityChunk(packer);
    input_budget_.SetHightPriorityChunk(packer);
}

file_error AsyncWriterImpl::CreateChunk(std::unique_ptr<FileWriter>& writer, ChunkId id,
                                        ComplexOffset* position) {
    // Ends the previous chunk; it may wait for memory, so not under the lock.
    writer.reset();
    BufferedPacker* packer = nullptr;
    // On failure the caller's writer stays empty, as it was reset above.
    if (file_error error = StreamFor(packer, position); error.Code() != 0) {
        return error;
    }
    writer = std::make_unique<FrontWriter>(id, *packer, *packer);
    return file_error();
}

file_error AsyncWriterImpl::WriteChunk(ChunkId id, ComplexOffset* position,
                                       const unsigned char* bytes,
                                       std::span<const unsigned> blocks) {
    BufferedPacker* packer = nullptr;
    if (file_error error = StreamFor(packer, position); error.Code() != 0) {
        return error;
    }
    // The producer's side of a packer is its one thread's, as a chunk
    // writer's would be: no lock.
    return packer->WriteChunk(id, bytes, blocks);
}

file_error AsyncWriterImpl::StreamFor(BufferedPacker*& packer, ComplexOffset* position) {
    if (start_error_.Code() != 0) {
        return start_error_;
    }
    if (file_writer_.Failed()) {
        return file_writer_.GetWriteError();
    }
    // Once per chunk of every file: one lock, and the newest stream's
    // failure asked of its flag first.
    Common::Locker<Mutex> hold(lock_);
    if (failure_.Code() != 0) {
        return failure_;
    }
    if (!packers_.empty()) {
        BufferedPacker& last = *packers_.back();
        // A packer that has failed but not yet been through Invalidate is not reflected in
        // failure_, so its own flag is asked too.
        if (last.Failed()) {
            return last.GetFailure();
        }
        // Size is tested only between chunks, so a chunk is never split and a stream may run past
        // the limit. With a limit of 100, a stream at 90 takes a chunk of 30, ends at 120 and is
        // closed at the next chunk.
        if (last.GetWriteCount() < data_stream::kStreamSize) {
            if (position != nullptr) {
                position->UnpackedOffset = last.GetWriteCount();
                // Only the offset within the stream is known now. The pointer itself is stored
                // with the stream's file writer, so the caller's object must not move or vanish
                // before Flush.
                file_writer_.GetOffsets(last.GetFinal()).push_back(position);
            }
            packer = &last;
            return file_error();
        }
        if (file_error closed = last.Close(); closed.Code() != 0) {
            return closed;
        }
    }
    return BeginStream(packer, position);
}

file_error AsyncWriterImpl::BeginStream(BufferedPacker*& packer, ComplexOffset* position) {
    {
        // Invalidate needs this lock to return a permit; waiting with it held would block both
        // sides for good.
        Common::Unlocker<Mutex> release(lock_);
        permits_.Wait();
    }
    finished_.clear();

    std::unique_ptr<FileWriter> final = file_writer_.CreateChunk();
    if (final == nullptr) {
        permits_.Signal();  // the stream never began: its permit goes back
        return file_error(LINE_TAG, FILE_CREATE_ERROR);
    }
    if (position != nullptr) {
        position->UnpackedOffset = 0;
        // Registered by address before ownership passes to the packer; moving the unique_ptr
        // leaves that address unchanged.
        file_writer_.GetOffsets(final.get()).push_back(position);
    }
    packers_.push_back(std::make_unique<BufferedPacker>(context_, std::move(final)));
    packer = packers_.back().get();
    // A sole stream is also the oldest one; otherwise the priority stays with the packer at the
    // front.
    if (packers_.size() == 1) {
        SetPriority(packer);
    }
    // Reset and Set both happen under the lock, which keeps the event in step with whether
    // packers_ is empty.
    no_packers_.Reset();
    return file_error();
}

bool AsyncWriterImpl::Invalidate(FileWriter* packer) {
    QVA_ASSERT(packer != nullptr);
    Common::Locker<Mutex> hold(lock_);
    const auto found = std::find_if(
        packers_.begin(), packers_.end(),
        [packer](const std::unique_ptr<BufferedPacker>& active) { return active.get() == packer; });
    // Each packer may report back just once, since it leaves packers_ here.
    QVA_ASSERT(found != packers_.end());
    // Only the first failure is kept, and it is read before the packer is moved out of the list.
    if (failure_.Code() == 0) {
        failure_ = (*found)->GetFailure();
    }
    finished_.push_back(std::move(*found));
    packers_.erase(found);
    if (packers_.empty()) {
        no_packers_.Set();
    } else {
        SetPriority(packers_.front().get());
    }
    permits_.Signal();
    return true;
}

file_error AsyncWriterImpl::Flush() {
    file_error result;
    {
        Common::Locker<Mutex> hold(lock_);
        // Every packer is closed even after one fails to close, because the wait below ends only
        // when all of them have reported back.
        for (const std::unique_ptr<BufferedPacker>& packer : packers_) {
            if (file_error closed = packer->Close(); closed.Code() != 0) {
                result = closed;
            }
        }
    }
    // Waits outside the lock, which Invalidate has to take before it can set the event.
    no_packers_.Wait();
    {
        Common::Locker<Mutex> hold(lock_);
        finished_.clear();
        QVA_ASSERT(packers_.empty() && "BufferedPackers.empty()");
    }
    // Comes after the wait because the packers write into this file writer until they finish. Its
    // error replaces one from closing, and a recorded packer failure is asked for only when
    // neither occurred.
    if (file_error flushed = file_writer_.Flush(); flushed.Code() != 0) {
        result = flushed;
    }
    if (result.Code() == 0) {
        result = Failure();
    }
    return result;
}

}  // namespace

std::unique_ptr<Writer> CreateAsyncStream(o_file* target, unsigned level) {
    return CreateAsyncStream(target, level, AsyncStreamOptions());
}

// The target is not owned and must outlive the writer, whose destructor still flushes to it.
std::unique_ptr<Writer> CreateAsyncStream(o_file* target, unsigned level,
                                          const AsyncStreamOptions& options) {
    QVA_ASSERT(target != nullptr);
    return std::make_unique<AsyncWriterImpl>(target, level, options);
}

}  // namespace Archive
