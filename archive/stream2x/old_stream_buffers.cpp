/*
 * Carries blocks from a producer thread to a consumer thread and on to the output file. A block is
 * credited by a budget, queued by Write, fetched by GetNextItem and forwarded by Out; the file
 * sink debits it after use. One lock guards the queue, the flags and the error, while the
 * semaphore gets one count for each queued entry and one from Terminate.
 */
#include "archive/stream2x/old_stream_buffers.h"

#include <utility>

namespace Archive {

FileWriteBuffer::FileWriteBuffer(FileWriter* target, bool ownsTarget, BufferUsurer* budget,
                                 ChunkId id)
    : target_(target), owns_target_(ownsTarget), budget_(budget), id_(id) {}

FileWriteBuffer::~FileWriteBuffer() {
    {
        Common::Locker<Mutex> hold(lock_);
        queue_.clear();
    }
    if (owns_target_) {
        delete target_;
    }
}

std::unique_ptr<raw_data> FileWriteBuffer::CreateRawData(unsigned size) {
    std::unique_ptr<raw_data> block = budget_->Credit(this, size);
    if (block == nullptr) {
        KeepError(file_error(LINE_TAG, FILE_OUT_OF_MEMORY));
    }
    return block;
}

void FileWriteBuffer::Write(std::unique_ptr<raw_data> block) {
    Common::Locker<Mutex> hold(lock_);
    if (ended_) {
        return;
    }
    if (block == nullptr) {
        // The end marker is queued even in a failed buffer, because the consumer keeps taking
        // entries until it sees one.
        ended_ = true;
    } else if (terminated_ || error_.Code() != 0) {
        return;
    }
    queue_.push_back(std::move(block));
    drained_.Reset();
    items_.Signal();
}

file_error FileWriteBuffer::Close() {
    Write(nullptr);
    return file_error();
}

bool FileWriteBuffer::GetNextItem(std::unique_ptr<raw_data>& block) {
    // Waits before taking the lock, which the producer needs to queue an entry.
    items_.Wait();
    Common::Locker<Mutex> hold(lock_);
    // Must come before front(): Terminate signals without adding an entry, so the queue may be
    // empty here.
    if (terminated_) {
        return false;
    }
    block = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) {
        drained_.Set();
    }
    return true;
}

void FileWriteBuffer::Out(std::unique_ptr<raw_data> block) {
    {
        Common::Locker<Mutex> hold(lock_);
        if (error_.Code() != 0) {
            return;
        }
    }
    // The lock is released by now, so a slow target does not hold up the producer.
    target_->Write(std::move(block));
    if (target_->Bad()) {
        KeepError(target_->GetError());
    }
}

file_error FileWriteBuffer::CloseOut() {
    return target_->Close();
}

void FileWriteBuffer::KeepError(const file_error& error) {
    Common::Locker<Mutex> hold(lock_);
    if (error_.Code() == 0) {
        error_ = error;
    }
}

file_error FileWriteBuffer::TakeError() {
    Common::Locker<Mutex> hold(lock_);
    // Read and reset under one lock, so an error the other thread keeps in between is not lost.
    return std::exchange(error_, file_error());
}

bool FileWriteBuffer::IsEmpty() {
    Common::Locker<Mutex> hold(lock_);
    return queue_.empty();
}

void FileWriteBuffer::Terminate() {
    Common::Locker<Mutex> hold(lock_);
    terminated_ = true;
    items_.Signal();
}

std::unique_ptr<raw_data> UsurerFileWriter::CreateRawData(unsigned size) {
    std::unique_ptr<raw_data> block = budget_->Credit(nullptr, size);
    if (block == nullptr && Good()) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return block;
}

void UsurerFileWriter::Write(std::unique_ptr<raw_data> block) {
    if (block == nullptr) {
        return;
    }
    if (Good() && block->GetLength() != 0) {
        // Counted before the write, so the bytes of a failed write are included.
        count_ += block->GetLength();
        file_->Write(block->GetData(), block->GetLength());
        if (file_->Bad()) {
            SetError(file_->GetError());
        }
    }
    // Also reached by blocks skipped for an error or a zero length, so their memory returns to the
    // budget.
    budget_->Debit(std::move(block));
}

file_error UsurerFileWriter::Close() {
    if (file_->Bad()) {
        SetError(file_->GetError());
    }
    return CurrentError();
}

}  // namespace Archive
