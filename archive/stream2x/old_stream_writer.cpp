/*
 * Starts chunks, feeds them to compression threads and drains them in order. CreateChunk ends in
 * the virtual BeginChunk; the asynchronous override takes a slot from chunks_, finds or starts an
 * input handler, lets the base version put the id byte and a body writer on an output buffer,
 * queues that buffer and gives the producer a shell over the input buffer. When the handler has
 * closed its chunk, OnInputEmpty returns the slot. The handler lists and inputs_idle_ change
 * together under inputs_lock_, the first error under error_lock_.
 */
#include "archive/stream2x/old_stream_writer.h"

#include <algorithm>

#include "archive/stream2x/old_stream_body_writer.h"
#include "archive/stream2x/old_stream_writer_impl.h"
#include "common/assert.h"
#include "common/system.h"

namespace Archive {

file_error WriterImpl::CreateChunk(std::unique_ptr<FileWriter>& writer, ChunkId id,
                                   ComplexOffset* offset) {
    QVA_ASSERT(offset == nullptr);
    // Ends the previous chunk if the caller still holds its writer. With one processor that chunk
    // has the only slot, so BeginChunk would otherwise wait for it forever.
    writer.reset();
    return BeginChunk(raw_target_, writer, id, OffsetSetter());
}

file_error WriterImpl::Flush() {
    return raw_target_->Bad() ? raw_target_->GetError() : file_error();
}

file_error WriterImpl::BeginChunk(FileWriter* target, std::unique_ptr<FileWriter>& writer,
                                  ChunkId id, OffsetSetter /*setter*/) {
    writer.reset();
    if (target->Bad()) {
        return target->GetError();
    }
    std::unique_ptr<raw_data> block = target->CreateRawDataCopy(&id, 1);
    if (block == nullptr) {
        // An empty block would be taken for the end of the chunk's bytes.
        return target->Bad() ? target->GetError() : file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    target->Write(std::move(block));
    if (target->Good()) {
        writer = std::make_unique<FileWriter2>(target, usurer_, level_, body_threads_);
    }
    return target->Bad() ? target->GetError() : file_error();
}

WriterAsyncImpl::WriterAsyncImpl(o_file* file, unsigned level, const OldStreamOptions& options)
    : WriterImpl(level),
      data_budget_(std::make_unique<BufferUsurerImpl2>(
          options.memory_limit != 0 ? options.memory_limit : CalculateMaxMemory())),
      raw_budget_(std::make_unique<BufferUsurerImpl2>(data_budget_->GetLimit())),
      sink_(std::make_unique<UsurerFileWriter>(file, raw_budget_.get())),
      observer_(options.observer),
      chunks_(options.processors != 0 ? options.processors : Common::GetNumberOfProcessors()) {
    raw_target_ = sink_.get();
    usurer_ = data_budget_.get();
    body_threads_ = options.processors != 0 ? options.processors : Common::GetNumberOfProcessors();
    output_ = std::make_unique<OutputQueueHandler>(*this, *raw_budget_);
    if (!output_->Run()) {
        SetError(file_error(LINE_TAG, FILE_CREATE_ERROR));
    }
}

WriterAsyncImpl::~WriterAsyncImpl() {
    {
        Common::Locker<Mutex> hold(inputs_lock_);
        for (InputChunkHandler* handler : active_) {
            handler->Terminate();
        }
    }
    inputs_idle_.Wait();
    output_->Flush();
    std::vector<std::unique_ptr<InputChunkHandler>> handlers;
    {
        // The last OnInputEmpty sets the event before it leaves the lock. Taking the lock here
        // lets it finish with idle_ and chunks_ before the lists are emptied.
        Common::Locker<Mutex> hold(inputs_lock_);
        handlers.swap(handlers_);
        idle_.clear();
    }
    handlers.clear();  // terminates and joins each thread
    // The queue goes before sink_, because its buffers write into the sink.
    output_.reset();
    sink_.reset();
}

file_error WriterAsyncImpl::Flush() {
    // Inputs first: once they are idle, nothing more is added to the output buffers. Destroy the
    // last chunk writer before calling this, since its chunk stays in active_ until it has ended.
    inputs_idle_.Wait();
    output_->Flush();
    return GetError();
}

file_error WriterAsyncImpl::GetError() {
    Common::Locker<Mutex> hold(error_lock_);
    return first_error_;
}

void WriterAsyncImpl::SetError(const file_error& error) {
    Common::Locker<Mutex> hold(error_lock_);
    if (first_error_.Code() == 0) {
        first_error_ = error;
    }
}

void WriterAsyncImpl::OnInputEmpty(InputChunkHandler* handler) {
    Common::Locker<Mutex> hold(inputs_lock_);
    // The handler must be in active_, since erasing end() is undefined. BeginChunk enters it there
    // before handing it a chunk.
    active_.erase(std::find(active_.begin(), active_.end(), handler));
    if (active_.empty()) {
        inputs_idle_.Set();
    }
    idle_.push_back(handler);
    // Returns the slot taken in BeginChunk. With two processors, a third CreateChunk waits until
    // one of the first two chunks gets here.
    chunks_.Signal();
}

file_error WriterAsyncImpl::BeginChunk(FileWriter* /*target*/, std::unique_ptr<FileWriter>& writer,
                                       ChunkId id, OffsetSetter setter) {
    writer.reset();
    if (file_error error = GetError(); error.Code() != 0) {
        return error;
    }
    chunks_.Wait();
    // A chunk may have failed during the wait. The slot is handed back, as on the other error
    // paths below, or later calls would find one fewer.
    if (file_error error = GetError(); error.Code() != 0) {
        chunks_.Signal();
        return error;
    }

    // Held to the end of the method. SetError takes error_lock_ inside it, so code holding
    // error_lock_ must not ask for this lock.
    Common::Locker<Mutex> hold(inputs_lock_);
    // With a slot in hand, fewer chunks are active than there are slots, so the number of handlers
    // never exceeds the slot count.
    if (idle_.empty()) {
        auto handler = std::make_unique<InputChunkHandler>(*this);
        if (!handler->Run()) {
            const file_error error(LINE_TAG, FILE_CREATE_ERROR);
            SetError(error);
            chunks_.Signal();
            return error;
        }
        idle_.push_back(handler.get());
        handlers_.push_back(std::move(handler));
    }

    auto output = std::make_unique<FileWriteBuffer>(sink_.get(), false, raw_budget_.get(), id);
    // Declared after output so that on an error return it is destroyed before the buffer it writes
    // to.
    std::unique_ptr<FileWriter> body;
    file_error error = WriterImpl::BeginChunk(output.get(), body, id, setter);
    if (error.Code() == 0 && body->Bad()) {
        error = body->GetError();  // the deflater could not be set up
        (void)body->Close();
    }
    if (error.Code() != 0) {
        SetError(error);
        chunks_.Signal();
        return error;
    }
    output_->AddChunk(std::move(output));

    auto* input = new FileWriteBuffer(body.release(), true, data_budget_.get(), id);
    writer = std::make_unique<FileWriterChunkShell>(input, *this, *data_budget_);

    InputChunkHandler* handler = idle_.front();
    idle_.pop_front();
    // The handler may finish at once, but its OnInputEmpty waits for the lock, so it finds itself
    // in active_ and sets the event after this reset.
    active_.push_back(handler);
    inputs_idle_.Reset();
    handler->SetCurrent(input);
    return file_error();
}

FileWriterChunkShell::~FileWriterChunkShell() {
    (void)input_->Close();
}

std::unique_ptr<raw_data> FileWriterChunkShell::CreateRawData(unsigned size) {
    std::unique_ptr<raw_data> block = budget_.Credit(this, size);
    // An error already on the shell is kept.
    if (block == nullptr && Good()) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return block;
}

void FileWriterChunkShell::Write(std::unique_ptr<raw_data> block) {
    // Null is what a failed CreateRawData returns, with the error already set, so it can be passed
    // in here without harm.
    if (block == nullptr) {
        return;
    }
    if (file_error error = writer_.GetError(); error.Code() != 0) {
        SetError(error);
        return;
    }
    input_->Write(std::move(block));
}

std::unique_ptr<Writer> CreateOldAsyncStream(o_file* file, unsigned level) {
    return CreateOldAsyncStream(file, level, OldStreamOptions());
}

std::unique_ptr<Writer> CreateOldAsyncStream(o_file* file, unsigned level,
                                             const OldStreamOptions& options) {
    return std::make_unique<WriterAsyncImpl>(file, level, options);
}

}  // namespace Archive
