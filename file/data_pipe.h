// The hand-over between exactly one writing and one reading thread: the
// writing side queues whole blocks into a bounded ring, the reading side takes
// them out in order and copies their bytes into its own buffers. The advanced
// copy (file/advanced_copy.h) runs a backup into one side and a restore out of
// the other.
//
// Why a ring: a rendezvous per block costs two thread switches for every block
// and every chunk boundary, which is most of the time of copying small files.
// Here a side waits only when the ring is full (writer) or empty (reader), and
// a waiting side is woken in batches: the reader when the ring is half full,
// when the writer has to wait and when the writer's stream ends (so the whole
// stream of a small item crosses with one wake-up); the writer when the ring
// has drained to half. Blocks change hands with their ownership (the writer's
// block is never copied), and the memory of drained blocks is handed out
// again, so a long copy allocates nothing per block. Memory is bounded by the ring:
// at most kRingBytes of queued blocks (one larger block passes alone).
//
// Units. The writer opens a unit (a chunk of a backup stream) with its kind
// and ends it with End. A reader that leaves a unit early skips the rest of it;
// the writer's later Puts into that unit then fail, so both move on to the next
// unit together. A stream ends for good with Finish (either side), or with
// Abort (the writing side failed). The reader still takes what was queued
// before the writer finished; after an abort it sees a failure where the
// stream would have gone on. Once the reader has finished, every writer call
// fails at once and nothing waits any more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "file/file_backup.h"

// Raised only by the writing side of a pipe whose reading side has stopped;
// outside the file error codes, and never reaches a user on its own.
inline constexpr unsigned FILE_PIPE_CLOSED = 0x4FFFF;

class DataPipe {
  public:
    using block = std::unique_ptr<file_backup_stream::raw_data>;
    enum OpType : int { Read = 0, Write = 1 };

    // Bytes of queued blocks (their capacity) and entries the ring holds.
    static constexpr std::size_t kRingBytes = 256 * 1024;
    static constexpr std::size_t kRingEntries = 64;

    DataPipe() = default;
    DataPipe(const DataPipe&) = delete;
    DataPipe& operator=(const DataPipe&) = delete;
    ~DataPipe();

    // --- writing side ---
    // Opens a unit (ending one still open); false when the stream has
    // finished (either side).
    bool Begin(char kind);
    // Queues a block of the open unit, waiting while the ring is full. False,
    // with the block dropped, when the reader has left the unit or the stream
    // has finished.
    bool Put(block data);
    // Ends the open unit (waiting, like Put, while the ring is full).
    void End();
    // A block of size bytes for Put whose memory goes back to the pipe when
    // the block dies, to be handed out again; null when memory runs out.
    block NewBlock(unsigned size);

    // --- reading side ---
    enum class unit_start { opened, end, aborted };
    // Waits for the next unit, skipping what is left of an earlier one; kind
    // is set when a unit opened.
    unit_start NextUnit(char& kind);
    // Moves up to size bytes of the open unit into buffer, waiting for the
    // writer as needed; got receives the number moved, short only at the end
    // of the unit. False when the unit broke off because the writer aborted
    // (the bytes moved are still valid).
    bool Take(void* buffer, unsigned size, unsigned& got);
    // Leaves the open unit before its end; never waits.
    void Leave();

    // --- both sides ---
    // Ends this side's stream for good; never waits.
    void Finish(OpType type);
    // The writing side failed: its stream ends, and the reading side sees a
    // failure instead of an end. Never waits.
    void Abort();
    bool Aborted() const;
    // The side has finished its stream (Finish, or Abort for the writing side).
    bool Finished(OpType type) const;

  private:
    struct entry {
        enum kind_of : unsigned char { begin, data, end };
        kind_of what = data;
        char kind = 0;  // begin: the unit's kind
        block bytes;    // data
    };

    class pooled_block;

    bool Full(std::size_t incoming) const noexcept;
    // Queues an entry, waiting while the ring is full; false (the entry
    // dropped by the caller) when the reader has finished.
    bool Push(std::unique_lock<std::mutex>& lock, entry& item);
    // Waits for an entry; false when the ring is empty and the writer has finished.
    bool Pop(std::unique_lock<std::mutex>& lock, entry& item);
    // Under the lock: takes the entries up to the end of the reader's open
    // unit out of the ring.
    void DropUnit(std::vector<block>& dropped);
    // Memory of a pooled block that died.
    void Reuse(unsigned char* memory, unsigned size);

    mutable std::mutex lock_;
    std::condition_variable reader_wake_;
    std::condition_variable writer_wake_;
    bool reader_waiting_ = false;
    bool writer_waiting_ = false;

    entry ring_[kRingEntries];
    std::size_t head_ = 0;  // next entry to take
    std::size_t count_ = 0;
    std::size_t queued_bytes_ = 0;

    // Memory of drained data blocks, handed out again by NewBlock.
    std::mutex spare_lock_;
    std::vector<unsigned char*> spares_;

    bool finished_[2] = {false, false};
    bool aborted_ = false;
    // The reader left the writer's open unit before any end of it was queued:
    // the writer's blocks of that unit are dropped until its End.
    bool reader_left_unit_ = false;
    bool writer_in_unit_ = false;

    // Reading side only (no lock): the block being drained.
    block current_;
    unsigned current_offset_ = 0;
    bool in_unit_ = false;
};
