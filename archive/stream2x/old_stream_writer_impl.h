// The parts of the 2.x writer (archive/stream2x/old_stream_writer.h). Per chunk:
//
//   shell (FileWriterChunkShell)  the chunk writer the producer holds
//     -> input buffer (FileWriteBuffer)   queue to the chunk's compression thread
//       -> body writer (FileWriter2)      deflate and check value
//         -> output buffer (FileWriteBuffer)  queue to the output thread,
//                                             which already holds the id byte
//           -> raw sink (UsurerFileWriter)    the output file
//
// The producer's blocks come from the chunk-data budget, everything on its way
// to the file from the raw budget. Output buffers join the output queue in the
// order of CreateChunk; the one output thread empties each completely before
// it takes the next.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "archive/stream2x/old_stream_budget.h"
#include "archive/stream2x/old_stream_buffers.h"
#include "archive/stream2x/old_stream_handlers.h"
#include "archive/stream2x/old_stream_writer.h"
#include "common/event.h"
#include "common/mutex.h"
#include "common/semaphore.h"

namespace Archive {

// The synchronous core: each chunk goes straight into the given target.
class WriterImpl : public Writer {
  public:
    explicit WriterImpl(unsigned level) noexcept : level_(level) {}

    // offset must be null: 2.x positions are not reported.
    [[nodiscard]] file_error CreateChunk(std::unique_ptr<FileWriter>& writer, ChunkId id,
                                         ComplexOffset* offset) override;
    // The raw target's error (taken out of it).
    [[nodiscard]] file_error Flush() override;
    FileWriter* GetRawTarget() const override { return raw_target_; }
    virtual BufferUsurer* GetUsurer() const { return usurer_; }

  protected:
    // Writes the id byte into target and puts a body writer over target into
    // writer; target's error when that fails.
    [[nodiscard]] virtual file_error BeginChunk(FileWriter* target,
                                                std::unique_ptr<FileWriter>& writer, ChunkId id,
                                                OffsetSetter setter);

    const unsigned level_;
    // Threads one long chunk may be deflated on (archive/stream2x/old_stream_body_writer.h).
    unsigned body_threads_ = 1;
    FileWriter* raw_target_ = nullptr;
    BufferUsurer* usurer_ = nullptr;
};

class WriterAsyncImpl final : public WriterImpl {
  public:
    WriterAsyncImpl(o_file* file, unsigned level, const OldStreamOptions& options);
    // Terminates what is still compressing, waits for the queues and joins
    // every thread. Call Flush first.
    ~WriterAsyncImpl() override;

    // Waits until every chunk has been compressed and written; the first error.
    [[nodiscard]] file_error Flush() override;

    file_error GetError();
    // Keeps error when it is the first one.
    void SetError(const file_error& error);
    OldStreamObserver* GetObserver() const noexcept { return observer_; }
    // An input handler has closed its chunk and waits for the next.
    void OnInputEmpty(InputChunkHandler* handler);

  protected:
    [[nodiscard]] file_error BeginChunk(FileWriter* target, std::unique_ptr<FileWriter>& writer,
                                        ChunkId id, OffsetSetter setter) override;

  private:
    // Declared first, destroyed last: every block outlives no budget.
    std::unique_ptr<BufferUsurerImpl2> data_budget_;
    std::unique_ptr<BufferUsurerImpl2> raw_budget_;
    std::unique_ptr<UsurerFileWriter> sink_;
    OldStreamObserver* observer_;

    Mutex error_lock_;
    file_error first_error_;

    Semaphore chunks_;
    Mutex inputs_lock_;
    std::vector<std::unique_ptr<InputChunkHandler>> handlers_;
    std::vector<InputChunkHandler*> active_;
    std::deque<InputChunkHandler*> idle_;
    // Set exactly while no chunk is in compression.
    Event inputs_idle_{true, true};

    std::unique_ptr<OutputQueueHandler> output_;
};

// The producer's chunk writer: blocks from the chunk-data budget into the
// chunk's input buffer. The chunk ends when the shell is destroyed.
class FileWriterChunkShell final : public FileWriter {
  public:
    FileWriterChunkShell(FileWriteBuffer* input, WriterAsyncImpl& writer,
                         BufferUsurer& budget) noexcept
        : input_(input), writer_(writer), budget_(budget) {}
    // Ends the chunk (the input buffer's end marker).
    ~FileWriterChunkShell() override;

    // A block of the chunk's budget; empty when the memory cannot be had,
    // which fails the chunk with FILE_OUT_OF_MEMORY.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // Once the writer has failed, takes a copy of its error and drops the block.
    void Write(std::unique_ptr<raw_data> block) override;
    // The shell's error; the chunk ends when the shell is destroyed.
    [[nodiscard]] file_error Close() override { return CurrentError(); }
    file_off_t GetWriteCount() const override { return 0; }

  private:
    FileWriteBuffer* input_;
    WriterAsyncImpl& writer_;
    BufferUsurer& budget_;
};

}  // namespace Archive
