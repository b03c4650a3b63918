/*
 * Lets several producers fill queues at the same time while one thread writes those queues to a
 * single output file in order of creation. CreateChunk lists a ChunkBuffer and returns the writer
 * that feeds it; Run takes the oldest buffer, gives it the running total as its offset, drains it
 * until it is closed and destroys it, which completes its registered positions. An open buffer
 * holds up all those behind it, so each one has to be closed, by its writer or by Flush.
 */
#include "archive/data_area/buffered_file_writer.h"

#include <algorithm>

#include "common/assert.h"

namespace Archive {

namespace {

// A file's sticky error, left in place for the file's next user.
file_error PeekError(const file_object& file) {
    file_object copy(file);
    return copy.GetError();
}

}  // namespace

ChunkBuffer::~ChunkBuffer() {
    Close();
    UpdateComplexOffsets();
    QVA_ASSERT(IsEmpty());
}

std::unique_ptr<raw_data> ChunkBuffer::Credit(unsigned size) {
    QVA_ASSERT(!IsClosed() && size != 0);
    return budget_->Credit(writer_, size);
}

void ChunkBuffer::Push(std::unique_ptr<raw_data> block) {
    QVA_ASSERT(!IsClosed() && block != nullptr);
    {
        Common::Locker<Mutex> hold(queue_lock_);
        queue_.push_back(std::move(block));
    }
    // Set after the block is queued, so that a woken WriteBuffer finds it.
    event_.Set();
}

std::unique_ptr<raw_data> ChunkBuffer::PopFront() {
    Common::Locker<Mutex> hold(queue_lock_);
    QVA_ASSERT(!queue_.empty());
    std::unique_ptr<raw_data> block = std::move(queue_.front());
    queue_.pop_front();
    return block;
}

// Reached from the writer's Close or from Flush. In the second case writer_->Close() calls back
// into this method on the same thread while closed_lock_ is held, so the mutex must allow
// re-entry, and closed_ must be set before that call.
void ChunkBuffer::Close() {
    Common::Locker<Mutex> hold(closed_lock_);
    if (closed_) {
        return;
    }
    closed_ = true;
    // The writer closes only itself now: this buffer is closed already.
    (void)writer_->Close();
    // The writer may be destroyed once closed; its address must not keep the
    // priority (under closed_lock_, paired with MakePriority).
    budget_->DropPriority(writer_);
    event_.Set();
}

void ChunkBuffer::MakePriority() {
    Common::Locker<Mutex> hold(closed_lock_);
    // A closed buffer asks for no more memory, and its writer may be gone.
    budget_->SetHightPriorityChunk(closed_ ? nullptr : writer_);
}

bool ChunkBuffer::IsClosed() {
    Common::Locker<Mutex> hold(closed_lock_);
    return closed_;
}

std::size_t ChunkBuffer::Size() {
    Common::Locker<Mutex> hold(queue_lock_);
    return queue_.size();
}

void ChunkBuffer::UpdateComplexOffsets() {
    // Still -1 when the buffer's turn never came; its positions then stay as they were. Otherwise
    // a position preset to 100 in a buffer at offset 5000 ends at 5100.
    if (offset_ < 0) {
        return;
    }
    for (ComplexOffset* position : positions_) {
        position->ZStreamOffset += offset_;
    }
}

FileWriterImpl::~FileWriterImpl() {
    (void)Close();
}

void FileWriterImpl::SetBuffer(ChunkBuffer* buffer) {
    QVA_ASSERT(buffer != nullptr);
    buffer_ = buffer;
}

std::unique_ptr<raw_data> FileWriterImpl::CreateRawData(unsigned size) {
    QVA_ASSERT(!closed_ && Good() && size != 0);
    return buffer_->Credit(size);
}

void FileWriterImpl::Write(std::unique_ptr<raw_data> block) {
    QVA_ASSERT(block != nullptr && !closed_ && Good());
    // Read before the push: from then on the file thread may take and release the block.
    count_ += block->GetLength();
    buffer_->Push(std::move(block));
}

file_error FileWriterImpl::Close() {
    // The exchange lets one call through. Later ones, such as the destructor's, must not touch
    // buffer_, which the file thread may destroy once it is closed and drained.
    if (!closed_.exchange(true) && buffer_ != nullptr) {
        buffer_->Close();
    }
    return file_error();
}

std::unique_ptr<raw_data> RawFileWriter::CreateRawData(unsigned size) {
    QVA_ASSERT(!closed_ && Good() && size != 0);
    std::unique_ptr<raw_data> block = owner_.GetBudget().Credit(nullptr, size);
    if (block == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return block;
}

void RawFileWriter::Write(std::unique_ptr<raw_data> block) {
    QVA_ASSERT(block != nullptr && !closed_ && Good());
    std::unique_ptr<FileWriter> chunk = owner_.CreateChunk();
    if (chunk == nullptr) {
        SetError(LINE_TAG, FILE_WRITE_ERROR);
        return;
    }
    // The local writer closes its one-block buffer as it goes out of scope, which lets the file
    // thread move on to the next buffer.
    chunk->Write(std::move(block));
}

file_error RawFileWriter::Close() {
    closed_ = true;
    return file_error();
}

file_off_t RawFileWriter::GetWriteCount() const {
    return owner_.GetTotalWriteCount();
}

BufferedFileWriter::BufferedFileWriter(o_file& target, std::uint32_t budget)
    : target_(target), budget_(budget != 0 ? budget : CalculateDataMemory()) {
    raw_target_ = std::make_unique<RawFileWriter>(*this);
    thread_ = std::make_unique<Common::Thread>(&BufferedFileWriter::ThreadStub, this);
}

BufferedFileWriter::~BufferedFileWriter() {
    (void)Flush();
    {
        Common::Locker<Mutex> hold(list_lock_);
        QVA_ASSERT(buffers_.empty());
    }
    // Set before the wake-up, so that the thread sees it once it has found the list empty.
    stop_ = true;
    work_.Set();
    thread_->Wait();
}

std::unique_ptr<FileWriter> BufferedFileWriter::CreateChunk() {
    if (Bad() || !thread_->Started()) {
        return nullptr;
    }
    auto writer = std::make_unique<FileWriterImpl>();
    auto buffer = std::make_unique<ChunkBuffer>(*writer, budget_);
    writer->SetBuffer(buffer.get());
    {
        // Buffer and writer are linked to each other before this, because the thread may pick the
        // buffer up as soon as it is listed.
        Common::Locker<Mutex> hold(list_lock_);
        buffers_.push_back(std::move(buffer));
    }
    work_.Set();
    return writer;
}

std::vector<ComplexOffset*>& BufferedFileWriter::GetOffsets(const FileWriter* writer) {
    Common::Locker<Mutex> hold(list_lock_);
    // Searched from the newest: an older closed buffer may still hold the address of a destroyed
    // writer, which a new writer can have been given again.
    const auto found = std::find_if(buffers_.rbegin(), buffers_.rend(),
                                    [writer](const std::unique_ptr<ChunkBuffer>& buffer) {
                                        return buffer->GetWriter() == writer;
                                    });
    QVA_ASSERT(found != buffers_.rend() && !(*found)->IsClosed());
    return (*found)->GetOffsets();
}

file_error BufferedFileWriter::Flush() {
    if (thread_->Started()) {
        {
            // Under the list lock, so that the thread cannot report an idle
            // moment from before these buffers.
            Common::Locker<Mutex> hold(list_lock_);
            idle_.Reset();
            for (const std::unique_ptr<ChunkBuffer>& buffer : buffers_) {
                buffer->Close();
            }
        }
        // Needed even with an empty list, since only a pass of Run sets idle_.
        work_.Set();
        idle_.Wait();
    }
    return GetWriteError();
}

file_error BufferedFileWriter::GetWriteError() {
    Common::Locker<Mutex> hold(error_lock_);
    return write_error_;
}

unsigned BufferedFileWriter::ThreadStub(void* self) {
    static_cast<BufferedFileWriter*>(self)->Run();
    return 0;
}

void BufferedFileWriter::Run() {
    for (;;) {
        work_.Wait();
        for (;;) {
            ChunkBuffer* buffer = nullptr;
            {
                Common::Locker<Mutex> hold(list_lock_);
                if (buffers_.empty()) {
                    idle_.Set();
                    break;
                }
                // The buffer stays listed while it is written, so that Flush can still close it
                // and GetOffsets can find it. The pointer stays valid because only this thread
                // removes buffers.
                buffer = buffers_.front().get();
            }
            buffer->MakePriority();
            // All older buffers are finished, so the total is where this one begins: after streams
            // of 300 and 200 bytes it is 500.
            buffer->SetOffset(total_.load());
            WriteBuffer(*buffer);
            // Destroyed outside the list lock, but before the next look at the list can set idle_;
            // so the positions are complete when Flush returns.
            std::unique_ptr<ChunkBuffer> done;
            {
                Common::Locker<Mutex> hold(list_lock_);
                done = std::move(buffers_.front());
                buffers_.pop_front();
            }
            done.reset();  // completes its positions
        }
        if (stop_) {
            return;
        }
    }
}

void BufferedFileWriter::WriteBuffer(ChunkBuffer& buffer) {
    for (;;) {
        // Must be read before the size. The other way round, a block pushed and a close made
        // between the two reads would show a count of 0 and closed, and the block would be left
        // behind.
        const bool closed = buffer.IsClosed();
        const std::size_t count = buffer.Size();
        for (std::size_t i = 0; i < count; ++i) {
            std::unique_ptr<raw_data> block = buffer.PopFront();
            WriteBlock(*block);
            // Done after a failed write too, so that producers waiting for memory keep moving.
            budget_.Debit(std::move(block));
        }
        // Every block pushed before the close has been taken.
        if (closed) {
            return;
        }
        if (count == 0) {
            buffer.WaitForChange();
        }
    }
}

void BufferedFileWriter::WriteBlock(const raw_data& block) {
    if (failed_.load(std::memory_order_relaxed) || block.GetLength() == 0) {
        return;
    }
    target_.Write(block.GetData(), block.GetLength());
    if (target_.Bad()) {
        Common::Locker<Mutex> hold(error_lock_);
        // Stored before failed_ is released, so whoever sees Failed() finds the error in place.
        write_error_ = PeekError(target_);
        failed_.store(true, std::memory_order_release);
        return;
    }
    total_ += block.GetLength();
}

}  // namespace Archive
