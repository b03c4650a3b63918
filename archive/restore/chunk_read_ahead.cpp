/*
 * Reads an item's stream ahead of its writer: a pool task cuts the chunks into pieces and queues
 * them, and the writer takes them through NextChunk and the Chunk it returns. In stream order, the
 * queue holds a Begin, the Data pieces and an End for each chunk, then one StreamEnd. mutex_
 * guards the queue and its flags, while stream_ and reading_ are used by the task alone, unlocked.
 * The task pauses at kMaxPieces, and the writer restarts it by using up a piece. The caller must
 * leave the stream alone until the destructor has returned.
 */
#include "archive/restore/chunk_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file/file.h"
#include "file/file_error.h"

namespace Archive {

// One chunk as the writer reads it: the pieces the task handed over, up to
// the chunk's end.
class ChunkReadAhead::Chunk final : public i_file {
  public:
    explicit Chunk(ChunkReadAhead& owner) : owner_(owner) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        file_error error;
        owner_.ReadChunk(buffer, size, got, error);
        if (error.Code() != 0) {
            SetError(error);
        }
    }

  private:
    ChunkReadAhead& owner_;
};

ChunkReadAhead::ChunkReadAhead(file_backup_reader& stream)
    : ChunkReadAhead(stream, WorkPool::Shared()) {}

// One task at a time: the item's stream is read in order by one reader.
ChunkReadAhead::ChunkReadAhead(file_backup_reader& stream, WorkPool& pool)
    : stream_(stream), work_(pool, 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    ScheduleLocked(lock);
}

ChunkReadAhead::~ChunkReadAhead() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // FillSome looks at stop_ once a turn, so the wait lasts at most for the piece or chunk
        // start being read.
        stop_ = true;
        changed_.wait(lock, [this] { return !scheduled_; });
    }
    // work_ then waits until the task has returned; the stream is the
    // caller's again.
}

void ChunkReadAhead::Fill::Run() {
    owner_.FillSome();
}

void ChunkReadAhead::ScheduleLocked(std::unique_lock<std::mutex>& lock) {
    // At most one task is scheduled, which keeps the pieces in order. done_ stays set, so the
    // stream is not asked again after its end.
    if (scheduled_ || done_ || stop_ || pieces_ >= kMaxPieces) {
        return;
    }
    scheduled_ = true;
    // Handed over unlocked: without a pool thread the task runs right here.
    lock.unlock();
    work_.Submit(&fill_);
    // The queue may have changed meanwhile, so callers look at it afresh and use no reference into
    // it after this call.
    lock.lock();
}

void ChunkReadAhead::PushLocked(Entry entry) {
    if (entry.what == Entry::Kind::Data) {
        ++pieces_;
    }
    entries_.push_back(std::move(entry));
    changed_.notify_all();
}

void ChunkReadAhead::Recycle(Entry& entry) {
    if (entry.what == Entry::Kind::Data && spare_.size() < kMaxPieces) {
        spare_.push_back(std::move(entry.bytes));
    }
}

void ChunkReadAhead::FillSome() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || pieces_ >= kMaxPieces) {
                // Cleared under the same lock that saw the queue full: otherwise the writer could
                // take a piece in between, find scheduled_ set, start nothing and later wait
                // forever.
                scheduled_ = false;
                changed_.notify_all();
                return;
            }
        }
        Entry entry;
        bool last = false;
        if (reading_ == nullptr) {
            char kind = 0;
            reading_.reset(stream_.NextChunk(kind));
            if (reading_ == nullptr) {
                entry.what = Entry::Kind::StreamEnd;
                // Bad together with Empty counts as the ordinary end and carries no error.
                if (stream_.Bad() && !stream_.Empty()) {
                    entry.error = stream_.GetError();
                }
                last = true;
            } else {
                entry.what = Entry::Kind::Begin;
                entry.kind = kind;
            }
        } else {
            // A whole piece, or what is left of the chunk.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    entry.bytes = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            entry.bytes.resize(kPieceBytes);
            std::size_t filled = 0;
            bool ended = false;
            // Short reads are gathered: a chunk of two and a half pieces is queued as two full
            // ones, then a half with its End.
            while (filled < kPieceBytes) {
                unsigned got = 0;
                reading_->Read(entry.bytes.data() + filled,
                               static_cast<unsigned>(kPieceBytes - filled), got);
                if (reading_->Bad() || got == 0) {
                    ended = true;
                    break;
                }
                filled += got;
            }
            entry.length = filled;
            Entry end;
            if (ended) {
                end.what = Entry::Kind::End;
                if (reading_->Bad() && !reading_->Empty()) {
                    end.error = reading_->GetError();
                } else if (reading_->Bad()) {
                    reading_->DiscardError();
                }
                reading_.reset();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (filled != 0) {
                PushLocked(std::move(entry));
            } else {
                // Reached when a chunk is empty or ends exactly on a piece boundary. Queued with
                // length 0, the entry would make ReadChunk return no bytes, which a reader takes
                // for the chunk's end.
                Recycle(entry);
            }
            if (ended) {
                const file_error failed = end.error;
                // The error goes into both entries: a reader of the chunk gets it from End, and if
                // the chunk was left early, NextChunk drops that End and finds the error in
                // StreamEnd.
                PushLocked(std::move(end));
                if (failed.Code() != 0) {
                    // The stream cannot go on behind a chunk it failed to read.
                    Entry stream_end;
                    stream_end.what = Entry::Kind::StreamEnd;
                    stream_end.error = failed;
                    PushLocked(std::move(stream_end));
                    done_ = true;
                    scheduled_ = false;
                    return;
                }
            }
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        PushLocked(std::move(entry));
        if (last) {
            done_ = true;
            scheduled_ = false;
            return;
        }
    }
}

i_file* ChunkReadAhead::NextChunk(char& kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            ScheduleLocked(lock);
            // An empty queue holds no pieces, so a task can be scheduled to fill it; once done_ is
            // set, StreamEnd stays in the queue and this wait is not reached.
            changed_.wait(lock, [this] { return !entries_.empty(); });
            continue;
        }
        Entry& front = entries_.front();
        if (in_chunk_) {
            // What the writer of the last chunk left unread.
            if (front.what == Entry::Kind::End) {
                in_chunk_ = false;
            }
            // Noted before pop_front, which destroys the entry behind front.
            const bool piece = front.what == Entry::Kind::Data;
            Recycle(front);
            entries_.pop_front();
            if (piece) {
                --pieces_;
                ScheduleLocked(lock);
            }
            continue;
        }
        if (front.what == Entry::Kind::StreamEnd) {
            // Kept: every later call answers the same.
            if (front.error.Code() != 0) {
                SetError(front.error);
            }
            return nullptr;
        }
        kind = front.kind;
        entries_.pop_front();
        in_chunk_ = true;
        // The caller owns it. It reads whichever chunk is current, so it must be finished with
        // before the next NextChunk and must not outlive this object.
        return new Chunk(*this);
    }
}

void ChunkReadAhead::ReadChunk(void* buffer, unsigned size, unsigned& got, file_error& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!in_chunk_) {
            return;  // read to its end already
        }
        if (entries_.empty()) {
            ScheduleLocked(lock);
            changed_.wait(lock, [this] { return !entries_.empty(); });
            continue;
        }
        Entry& front = entries_.front();
        if (front.what == Entry::Kind::End) {
            // Left for NextChunk, which takes it.
            error = front.error;
            return;
        }
        // A read stops at the end of a piece: asked for 60 bytes twice, a piece of 100 gives 60,
        // then 40, and its buffer is recycled.
        const std::size_t count = std::min<std::size_t>(size, front.length - front.used);
        std::memcpy(buffer, front.bytes.data() + front.used, count);
        front.used += count;
        got = static_cast<unsigned>(count);
        if (front.used == front.length) {
            Recycle(front);
            entries_.pop_front();
            --pieces_;
            ScheduleLocked(lock);
        }
        return;
    }
}

}  // namespace Archive
