// The two sinks of the 2.x writer's pipeline (archive/stream2x/old_stream_writer.h).
//
// FileWriteBuffer is a queue of blocks between two threads: a producer writes
// blocks into it and ends it with Close (an empty entry, the end marker); a
// consumer takes them one by one and passes them on to the buffer's target.
// Its failures (those of the target, and the copies of the writer's first
// error) are kept apart from the file_object error under the buffer's lock,
// since both threads ask for them.
//
// UsurerFileWriter is the raw sink: it writes blocks into the output file and
// counts the bytes handed to it.
#pragma once

#include <deque>
#include <memory>

#include "archive/format/chunk_stream.h"
#include "common/event.h"
#include "common/mutex.h"
#include "common/semaphore.h"

namespace Archive {

class FileWriteBuffer final : public FileWriter {
  public:
    // id names the chunk the buffer carries.
    FileWriteBuffer(FileWriter* target, bool ownsTarget, BufferUsurer* budget, ChunkId id);
    // Destroys the blocks still queued, and the target when it owns it.
    ~FileWriteBuffer() override;

    // Producer side. A block from the buffer's budget (requested for this
    // buffer, so it may use the high-priority allowance); empty when the
    // memory cannot be had, which fails the buffer with FILE_OUT_OF_MEMORY.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // Queues the block; an empty handle is the end marker, after which
    // nothing more is taken. A terminated buffer or one in error drops blocks
    // but still queues the end marker.
    void Write(std::unique_ptr<raw_data> block) override;
    // Queues the end marker; success.
    [[nodiscard]] file_error Close() override;
    // Not counted here.
    file_off_t GetWriteCount() const override { return 0; }

    // Consumer side. Waits for the next entry; false when the buffer has been
    // terminated, else block holds the entry (empty: the end marker).
    bool GetNextItem(std::unique_ptr<raw_data>& block);
    // Passes the block to the target unless the buffer is in error; a failure
    // of the target becomes the buffer's.
    void Out(std::unique_ptr<raw_data> block);
    // Closes the target.
    [[nodiscard]] file_error CloseOut();

    // Keeps error unless the buffer already has one.
    void KeepError(const file_error& error);
    // The buffer's error, reset to success.
    file_error TakeError();
    bool IsEmpty();
    // Waits until the queue has been emptied.
    void Flush() { drained_.Wait(); }
    // A waiting GetNextItem returns false; later blocks are dropped.
    void Terminate();
    ChunkId GetId() const noexcept { return id_; }

  private:
    Mutex lock_;
    Semaphore items_{0};
    std::deque<std::unique_ptr<raw_data>> queue_;
    bool terminated_ = false;
    bool ended_ = false;
    Event drained_{true, true};
    file_error error_;
    FileWriter* target_;
    const bool owns_target_;
    BufferUsurer* budget_;
    const ChunkId id_;
};

class UsurerFileWriter final : public FileWriter {
  public:
    // file is not owned.
    UsurerFileWriter(o_file* file, BufferUsurer* budget) noexcept : file_(file), budget_(budget) {}

    // From the budget, on nobody's behalf; empty when the memory cannot be
    // had, which fails this sink with FILE_OUT_OF_MEMORY.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // One exact write of the payload (a short write is FILE_DISK_FULL); a
    // failure of the file moves here. The block goes back to the budget.
    void Write(std::unique_ptr<raw_data> block) override;
    // The file's pending failure, then this sink's error. The file is neither
    // flushed nor closed.
    [[nodiscard]] file_error Close() override;
    file_off_t GetWriteCount() const override { return count_; }

  private:
    o_file* file_;
    file_off_t count_ = 0;
    BufferUsurer* budget_;
};

}  // namespace Archive
