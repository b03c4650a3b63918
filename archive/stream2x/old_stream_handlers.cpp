/*
 * Runs the threads that empty the chunk buffers. A worker sleeps until a buffer is handed over or
 * queued, passes its blocks to the buffer's target, and clears the current pointer before
 * destroying the buffer. Closing a chunk's body ends its output buffer, which lets the output
 * thread go on to the next one in the queue. Terminate sets the flag first and then wakes the
 * worker wherever it waits.
 */
#include "archive/stream2x/old_stream_handlers.h"

#include "archive/stream2x/old_stream_writer_impl.h"

namespace Archive {

ChunkHandler::~ChunkHandler() {
    Wait();
}

bool ChunkHandler::Run() {
    thread_ = std::make_unique<Common::Thread>(&ChunkHandler::ChunkWorkerStub, this);
    return thread_->Started();
}

unsigned ChunkHandler::ChunkWorkerStub(void* self) {
    static_cast<ChunkHandler*>(self)->ChunkWorker();
    return 0;
}

void ChunkHandler::Terminate() {
    terminated_ = true;
    Common::Locker<Mutex> hold(lock_);
    if (current_ != nullptr) {
        current_->Terminate();
    }
}

void ChunkHandler::Wait() {
    if (thread_ != nullptr) {
        thread_->Wait();
    }
}

void ChunkHandler::Flush() {
    // Held during the wait, so the worker cannot clear current_ and destroy the buffer meanwhile;
    // taking entries needs only the buffer's own lock.
    Common::Locker<Mutex> hold(lock_);
    if (current_ != nullptr) {
        current_->Flush();
    }
}

bool ChunkHandler::IsEmpty() {
    Common::Locker<Mutex> hold(lock_);
    return current_ == nullptr || current_->IsEmpty();
}

void ChunkHandler::SetCurrent(FileWriteBuffer* buffer) {
    Common::Locker<Mutex> hold(lock_);
    current_ = buffer;
}

FileWriteBuffer* ChunkHandler::GetCurrent() {
    Common::Locker<Mutex> hold(lock_);
    return current_;
}

void ChunkHandler::ChunkProcess(FileWriteBuffer& buffer) {
    while (!terminated_) {
        file_error failed = writer_.GetError();
        if (failed.Code() != 0) {
            buffer.KeepError(failed);
        }
        std::unique_ptr<raw_data> block;
        if (!buffer.GetNextItem(block) || terminated_ || block == nullptr) {
            return;
        }
        // Asked again because another thread may have failed while this one waited for the entry.
        failed = writer_.GetError();
        if (failed.Code() != 0) {
            buffer.KeepError(failed);
            continue;  // the block is dropped
        }
        buffer.Out(std::move(block));
        // Moves the buffer's failure, including a producer's failed allocation, to the writer; the
        // next pass copies the writer's error back.
        if (file_error error = buffer.TakeError(); error.Code() != 0) {
            writer_.SetError(error);
        }
    }
}

InputChunkHandler::~InputChunkHandler() {
    // Joined here and not only in the base destructor, since the thread still uses work_ and this
    // class's ChunkWorker.
    Terminate();
    Wait();
}

void InputChunkHandler::Terminate() {
    ChunkHandler::Terminate();
    work_.Set();
}

void InputChunkHandler::SetCurrent(FileWriteBuffer* buffer) {
    ChunkHandler::SetCurrent(buffer);
    if (buffer != nullptr) {
        work_.Set();
    }
}

void InputChunkHandler::ChunkWorker() {
    for (;;) {
        work_.Wait();
        if (FileWriteBuffer* buffer = GetCurrent(); buffer != nullptr) {
            // The whole chunk arrived (or the handler was terminated, which
            // ends it early but well-formed).
            ChunkProcess(*buffer);
            // Copied now because AfterChunkEnd needs it once the buffer is deleted.
            const ChunkId id = buffer->GetId();
            if (OldStreamObserver* observer = writer_.GetObserver()) {
                observer->BeforeChunkEnd(id);
            }
            // Cleared before the delete, so Terminate and Flush cannot reach a destroyed buffer.
            ChunkHandler::SetCurrent(nullptr);
            // Done after an error or termination too: without the end marker this puts into the
            // chunk's output buffer, the output thread could wait on that buffer.
            if (file_error closed = buffer->CloseOut(); closed.Code() != 0) {
                writer_.SetError(closed);
            }
            delete buffer;
            if (OldStreamObserver* observer = writer_.GetObserver()) {
                observer->AfterChunkEnd(id);
            }
            // Comes last: a buffer handed over before current_ was cleared would be lost.
            writer_.OnInputEmpty(this);
        }
        // Tested after the chunk as well as on an idle wake, since one wake may stand for both a
        // new buffer and Terminate.
        if (terminated_) {
            return;
        }
    }
}

OutputQueueHandler::~OutputQueueHandler() {
    Terminate();
    Wait();
    Common::Locker<Mutex> hold(queue_lock_);
    queue_.clear();
}

void OutputQueueHandler::Terminate() {
    ChunkHandler::Terminate();
    queued_.Signal();
}

bool OutputQueueHandler::IsEmpty() {
    {
        Common::Locker<Mutex> hold(queue_lock_);
        if (!queue_.empty()) {
            return false;
        }
    }
    return ChunkHandler::IsEmpty();
}

void OutputQueueHandler::AddChunk(std::unique_ptr<FileWriteBuffer> buffer) {
    Common::Locker<Mutex> hold(queue_lock_);
    queue_.push_back(std::move(buffer));
    drained_.Reset();
    queued_.Signal();
}

std::unique_ptr<FileWriteBuffer> OutputQueueHandler::GetNextChunk() {
    queued_.Wait();
    // Terminate signals without queuing a buffer, so the flag is checked before front().
    if (terminated_) {
        return nullptr;
    }
    std::unique_ptr<FileWriteBuffer> buffer;
    {
        Common::Locker<Mutex> hold(queue_lock_);
        buffer = std::move(queue_.front());
        queue_.pop_front();
    }
    SetCurrent(buffer.get());
    budget_.SetHightPriorityChunk(buffer.get());
    return buffer;
}

void OutputQueueHandler::ChunkWorker() {
    for (;;) {
        std::unique_ptr<FileWriteBuffer> buffer = GetNextChunk();
        if (buffer == nullptr) {
            return;
        }
        // Terminate may have run before the buffer became current and so not have reached it; its
        // flag is seen here instead.
        if (!terminated_) {
            ChunkProcess(*buffer);
        }
        // The handler and the budget both hold plain pointers to the buffer, so both are cleared
        // before it is destroyed.
        SetCurrent(nullptr);
        budget_.SetHightPriorityChunk(nullptr);
        buffer.reset();
        Common::Locker<Mutex> hold(queue_lock_);
        // Tested under the lock AddChunk takes, so a new chunk cannot slip in before Set. With two
        // chunks queued, finishing the first leaves one and Flush keeps waiting; finishing the
        // second releases it.
        if (queue_.empty()) {
            drained_.Set();
        }
    }
}

}  // namespace Archive
