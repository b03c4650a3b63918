// The ordered file writer of the data area (archive/data_area/async_writer.h): several
// compressed streams are filled at once, but reach the output file one after
// the other, whole, in the order they were begun.
//
//   BufferedFileWriter  owns one thread that writes every stream's blocks to
//                       the output file, oldest stream first
//   ChunkBuffer         the queue of one stream's blocks (or of one plain
//                       block written through the raw target); it learns its
//                       offset in the output when its turn comes and adds it to
//                       the positions registered with it
//   FileWriterImpl      the FileWriter that fills one chunk buffer
//   RawFileWriter       the raw target: plain bytes into the same ordered output
//
// Blocks come from the file writer's own budget; the buffer being written is
// its priority writer, so the stream the file waits on always gets memory.
//
// The first failed write of the output file is kept: from then on nothing
// more is written (the queues are still drained, so no thread waits forever),
// Failed() answers true at once, and every Flush returns that error. The
// output file keeps its own sticky error for whoever uses it next.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "archive/data_area/data_budget.h"
#include "archive/format/chunk_stream.h"
#include "common/event.h"
#include "common/mutex.h"
#include "common/thread.h"

namespace Archive {

class ChunkBuffer {
  public:
    // writer fills the buffer; the budget is the file writer's. Neither is owned.
    ChunkBuffer(FileWriter& writer, BufferUsurer& budget) noexcept
        : writer_(&writer), budget_(&budget) {}
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    // Closes the buffer and completes its registered positions; every block
    // has been taken out.
    virtual ~ChunkBuffer();

    FileWriter* GetWriter() const noexcept { return writer_; }
    // The positions whose ZStreamOffset gets this buffer's offset added.
    std::vector<ComplexOffset*>& GetOffsets() noexcept { return positions_; }
    void SetOffset(long long offset) noexcept { offset_ = offset; }

    // A block from the budget on behalf of the buffer's writer.
    std::unique_ptr<raw_data> Credit(unsigned size);
    void Push(std::unique_ptr<raw_data> block);
    std::unique_ptr<raw_data> PopFront();
    // No more blocks will come; closes the writer too (first call only).
    void Close();
    // Gives this buffer's writer the budget's priority while it can still
    // ask for memory (the output waits on this buffer now).
    void MakePriority();
    bool IsClosed();
    std::size_t Size();
    bool IsEmpty() { return Size() == 0; }
    // Returns after a Push or Close since the last return (at once if one
    // happened meanwhile).
    void WaitForChange() { event_.Wait(); }
    void UpdateComplexOffsets();

  private:
    Event event_{false, true};
    FileWriter* writer_;
    BufferUsurer* budget_;
    Mutex closed_lock_;
    bool closed_ = false;
    long long offset_ = -1;
    std::vector<ComplexOffset*> positions_;
    Mutex queue_lock_;
    std::deque<std::unique_ptr<raw_data>> queue_;
};

// Fills one chunk buffer. Blocks may be asked for from several threads at
// once; writes and the close come from one thread at a time, in order.
class FileWriterImpl final : public FileWriter {
  public:
    FileWriterImpl() = default;
    // Closes.
    ~FileWriterImpl() override;

    void SetBuffer(ChunkBuffer* buffer);

    // A block of the file writer's budget (size not 0; kDefaultBlockRequest:
    // the default size).
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    void Write(std::unique_ptr<raw_data> block) override;
    // Closes the buffer (first call only); success.
    [[nodiscard]] file_error Close() override;
    file_off_t GetWriteCount() const override { return count_; }

  private:
    ChunkBuffer* buffer_ = nullptr;
    std::atomic<bool> closed_{false};
    file_off_t count_ = 0;
};

class BufferedFileWriter;

// The raw target: each block written becomes a chunk buffer of its own and
// reaches the file unchanged, after everything begun before it.
class RawFileWriter final : public FileWriter {
  public:
    explicit RawFileWriter(BufferedFileWriter& owner) noexcept : owner_(owner) {}

    // A block of the file writer's budget; empty when the memory cannot be
    // had, which fails this sink with FILE_OUT_OF_MEMORY.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    void Write(std::unique_ptr<raw_data> block) override;
    [[nodiscard]] file_error Close() override;
    // Bytes the file writer has written to the output file.
    file_off_t GetWriteCount() const override;

  private:
    BufferedFileWriter& owner_;
    bool closed_ = false;
};

class BufferedFileWriter : public file_object {
  public:
    // Writes into target (not owned) from its current position on. budget: the
    // maximum of the writer's budget, 0 for this machine's.
    explicit BufferedFileWriter(o_file& target, std::uint32_t budget = 0);
    // Flushes and stops the thread.
    ~BufferedFileWriter() override;

    // A new chunk buffer at the end of the order, and the writer that fills
    // it (the caller owns the writer; the file writer owns the buffer). Null
    // when the thread could not be started.
    std::unique_ptr<FileWriter> CreateChunk();
    // The positions list of the open chunk buffer that writer fills; the
    // caller appends to it while the buffer is open.
    std::vector<ComplexOffset*>& GetOffsets(const FileWriter* writer);
    // Closes every chunk buffer and returns when all are written: the first
    // failed write of the output file, or success.
    [[nodiscard]] file_error Flush();

    FileWriter* GetRawTarget() const noexcept { return raw_target_.get(); }
    // Bytes written to the output file so far.
    file_off_t GetTotalWriteCount() const noexcept { return total_.load(); }
    // A write of the output file has failed (asked often; no lock).
    bool Failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    // The first failed write's error, success while there is none.
    file_error GetWriteError();
    BufferUsurerImpl& GetBudget() noexcept { return budget_; }

  private:
    static unsigned ThreadStub(void* self);
    void Run();
    void WriteBuffer(ChunkBuffer& buffer);
    void WriteBlock(const raw_data& block);

    o_file& target_;
    std::atomic<file_off_t> total_{0};
    BufferUsurerImpl budget_;
    Mutex list_lock_;
    std::list<std::unique_ptr<ChunkBuffer>> buffers_;
    std::unique_ptr<RawFileWriter> raw_target_;
    Event work_{false, true};
    Event idle_{false, true};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    Mutex error_lock_;
    file_error write_error_;
    std::unique_ptr<Common::Thread> thread_;
};

}  // namespace Archive
