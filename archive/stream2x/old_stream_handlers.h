// The worker threads of the 2.x writer (archive/stream2x/old_stream_writer.h).
//
// A ChunkHandler runs one thread that works through one FileWriteBuffer at a
// time: it takes the buffer's blocks and passes them on to the buffer's
// target until the end marker, copying the writer's first error into the
// buffer and dropping blocks once there is one (but still taking entries up
// to the end marker, so that no thread stalls).
//
//   InputChunkHandler   compresses one chunk: its input buffer's target is the
//                       chunk's body writer; at the end marker it closes the
//                       body (deflate end, check value, end of the chunk's
//                       output buffer) and reports itself idle to the writer
//   OutputQueueHandler  writes the chunks' output buffers to the file, strictly
//                       in the order they were queued; the chunk at the head
//                       is the raw budget's high-priority chunk
//
// A handler's thread ends when it is terminated; a destroyed handler has
// terminated and joined it.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "archive/stream2x/old_stream_buffers.h"
#include "common/event.h"
#include "common/mutex.h"
#include "common/semaphore.h"
#include "common/thread.h"

namespace Archive {

class WriterAsyncImpl;

class ChunkHandler {
  public:
    explicit ChunkHandler(WriterAsyncImpl& writer) noexcept : writer_(writer) {}
    ChunkHandler(const ChunkHandler&) = delete;
    ChunkHandler& operator=(const ChunkHandler&) = delete;
    virtual ~ChunkHandler();

    // Starts the thread; false when the platform refused it.
    bool Run();
    // Ends the work: the current buffer is terminated and the thread stops at
    // its next step.
    virtual void Terminate();
    bool IsTerminated() const noexcept { return terminated_; }
    // Joins the thread.
    void Wait();
    // Waits until the current buffer (if any) has been emptied.
    virtual void Flush();
    virtual bool IsEmpty();
    virtual void SetCurrent(FileWriteBuffer* buffer);
    FileWriteBuffer* GetCurrent();

  protected:
    virtual void ChunkWorker() = 0;
    // Passes the buffer's blocks on up to its end marker (or termination).
    void ChunkProcess(FileWriteBuffer& buffer);

    WriterAsyncImpl& writer_;
    std::atomic<bool> terminated_{false};
    Mutex lock_;
    FileWriteBuffer* current_ = nullptr;

  private:
    static unsigned ChunkWorkerStub(void* self);

    std::unique_ptr<Common::Thread> thread_;
};

class InputChunkHandler final : public ChunkHandler {
  public:
    using ChunkHandler::ChunkHandler;
    ~InputChunkHandler() override;

    void Terminate() override;
    // Hands the handler a chunk's input buffer (it owns it from now on).
    void SetCurrent(FileWriteBuffer* buffer) override;

  private:
    void ChunkWorker() override;

    Event work_{false, false};
};

class OutputQueueHandler final : public ChunkHandler {
  public:
    OutputQueueHandler(WriterAsyncImpl& writer, BufferUsurer& budget) noexcept
        : ChunkHandler(writer), budget_(budget) {}
    // Output buffers still queued are destroyed.
    ~OutputQueueHandler() override;

    void Terminate() override;
    // Waits until every queued output buffer has been written.
    void Flush() override { drained_.Wait(); }
    bool IsEmpty() override;
    // Queues a chunk's output buffer: this fixes the chunk's place in the file.
    void AddChunk(std::unique_ptr<FileWriteBuffer> buffer);

  private:
    void ChunkWorker() override;
    // The oldest queued buffer, made current and high-priority; empty when
    // terminated.
    std::unique_ptr<FileWriteBuffer> GetNextChunk();

    BufferUsurer& budget_;
    Mutex queue_lock_;
    std::deque<std::unique_ptr<FileWriteBuffer>> queue_;
    Semaphore queued_{0};
    Event drained_{true, true};
};

}  // namespace Archive
