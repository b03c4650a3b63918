// Reads a big item's stored chunks ahead of their writer: the restore of one
// big file as a pipeline. The data area's streams are read and inflated
// ahead by the stream prefetcher (archive/data_area/stream_prefetch.h); this
// reader takes the item's chunks out of them (the block headers parsed, the
// bytes copied) in a task on the process's work pool
// (archive/data_area/work_pool.h), while the restore's thread only writes
// what came before. Without it that thread parses, copies and writes every
// byte in turn.
//
// It stands in for the item's own stream (RestoreFile reads it the same way)
// and hands out the same chunks with the same kinds and bytes. The item's
// stream is only touched by the task, one task at a time, until the reader
// is gone: the destructor waits for the task, so the caller may rewind or
// reuse the stream afterwards.
//
// Errors: a chunk the task cannot read ends that chunk with the chunk's
// error (the reader of that chunk sees it after the bytes before it), and
// ends the stream; a failure of the stream itself comes from NextChunk as
// the stream's own would. A writer that stops early (its own failure, a
// cancel) just drops the reader: the task ends at its next piece.
//
// Memory: at most kMaxPieces pieces of at most kPieceBytes wait between the
// task and the writer; the task then returns (it holds no pool thread while
// the writer catches up) and the writer queues it again as it frees room.
//
// Used by one thread (the writer's); the chunk files it hands out belong to
// it and are read before the next NextChunk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"
#include "file/file_backup.h"

namespace Archive {

class ChunkReadAhead final : public file_backup_reader {
  public:
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxPieces = 4;
    // Items at least this large go through the read-ahead; below it the
    // hand-over costs more than it saves.
    static constexpr long long kMinItemBytes = 4ll << 20;

    // stream outlives the reader; pool: the process's by default.
    explicit ChunkReadAhead(file_backup_reader& stream);
    ChunkReadAhead(file_backup_reader& stream, WorkPool& pool);
    // Stops the task and waits for it.
    ~ChunkReadAhead() override;
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    i_file* NextChunk(char& kind) override;

  private:
    class Chunk;
    class Fill final : public WorkPool::Task {
      public:
        explicit Fill(ChunkReadAhead& owner) : owner_(owner) {}
        void Run() override;

      private:
        ChunkReadAhead& owner_;
    };

    // What the task hands over, in order.
    struct Entry {
        enum class Kind { Begin, Data, End, StreamEnd } what = Kind::Data;
        char kind = 0;      // Begin: the chunk's kind
        // Data: a piece's room (kept whole, so that a room used again is
        // not cleared again) and how much of it holds the chunk's bytes.
        std::string bytes;
        std::size_t length = 0;
        std::size_t used = 0;
        file_error error;   // End, StreamEnd: the failure, if any
    };

    // The task's body: fills up to the bound, then returns.
    void FillSome();
    // Queues the task unless it is queued, running or done. The lock is held
    // and released meanwhile.
    void ScheduleLocked(std::unique_lock<std::mutex>& lock);
    void PushLocked(Entry entry);
    // Keeps a Data entry's room for a later piece (the lock is held).
    void Recycle(Entry& entry);
    // Reads for the chunk being read; got 0 at its end or on its error.
    void ReadChunk(void* buffer, unsigned size, unsigned& got, file_error& error);

    file_backup_reader& stream_;
    // The task's own, between its runs.
    std::unique_ptr<i_file> reading_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    // Rooms of pieces read out, for the next pieces: a fresh megabyte is
    // cleared and faulted in page by page, a used one is not.
    std::vector<std::string> spare_;
    std::size_t pieces_ = 0;  // Data entries waiting
    bool scheduled_ = false;  // the task is queued or running
    bool done_ = false;       // the task handed over StreamEnd
    bool stop_ = false;
    bool in_chunk_ = false;   // the writer's: a Begin taken, its End not
    Fill fill_{*this};
    // Last: it waits for the task before the rest goes.
    WorkPool::Queue work_;
};

}  // namespace Archive
