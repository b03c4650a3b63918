// A rendezvous between exactly one writing and one reading thread: bytes move
// straight from the writer's buffer into the reader's, under a lock, without
// any queue or buffer of the pipe's own. The advanced copy (file/advanced_copy.h)
// runs a backup into one side and a restore out of the other.
//
// Units. Each side transfers in units (a chunk of a backup stream) that it ends
// with Completed; a side that ends a unit early makes the other side's current
// transfer of that unit stop (Op returns false), so both move on to the next
// unit together. A stream ends for good with Finish (either side), or with
// Abort (the writing side failed): from then on the other side's transfers
// fail at once and nothing waits for the finished side any more.
#pragma once

#include <condition_variable>
#include <mutex>

// Raised only by the writing side of a pipe whose reading side has stopped;
// outside the file error codes, and never reaches a user on its own.
inline constexpr unsigned FILE_PIPE_CLOSED = 0x4FFFF;

class DataPipe {
  public:
    enum OpType : int { Read = 0, Write = 1 };

    DataPipe() = default;
    DataPipe(const DataPipe&) = delete;
    DataPipe& operator=(const DataPipe&) = delete;

    // Moves size bytes out of (Write) or into (Read) buffer, blocking until the
    // other side has taken or given all of them, or has ended the unit or the
    // stream. done receives the bytes moved. True when all of them moved with
    // the other side still in the unit; false at once when either side has
    // finished its stream.
    bool Op(OpType type, void* buffer, unsigned size, unsigned& done);
    // Ends this side's current unit; blocks until the other side has met the
    // end (or has finished the stream). Nothing once either side has finished.
    void Completed(OpType type);
    // Ends this side's stream for good; never blocks.
    void Finish(OpType type);
    // The writing side failed: its stream ends, and the reading side sees a
    // failure instead of an end (Aborted). Never blocks.
    void Abort();
    bool Aborted() const;
    // The side has finished its stream (Finish, or Abort for the writing side).
    bool Finished(OpType type) const;

  private:
    // A waiting side's transfer, on its own stack.
    struct request {
        unsigned char* position;
        unsigned remaining;
        bool active;  // false: the side ends its unit
        bool met = false;
    };

    // Hands the pending request back to its waiting owner.
    void Release(request& pending);

    mutable std::mutex lock_;
    std::condition_variable met_;
    request* pending_ = nullptr;  // at most one: each side has one thread
    bool finished_[2] = {false, false};
    bool aborted_ = false;
};
