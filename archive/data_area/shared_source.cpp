#include "archive/data_area/shared_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "file/ioctl_requests.h"

namespace Archive {

namespace {

using SharedGuard = std::lock_guard<std::mutex>;

// A reader's hold of the source: while it waits for it, the read-ahead
// starts no further block (it would take the source again before the reader
// gets its turn, a block at a time).
class ReaderHold {
  public:
    ReaderHold(std::mutex& source, std::atomic<unsigned>& waiting) : source_(source) {
        waiting.fetch_add(1);
        source_.lock();
        waiting.fetch_sub(1);
    }
    ~ReaderHold() { source_.unlock(); }
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;

  private:
    std::mutex& source_;
};

}  // namespace

SharedSource::SharedSource(ri_file* source) : SharedSource(source, WorkPool::Io()) {}

SharedSource::SharedSource(ri_file* source, WorkPool& pool)
    : source_(source), ahead_queue_(pool, 1) {}

SharedSource::~SharedSource() { Stop(); }

void SharedSource::Stop() {
    {
        SharedGuard cache(cache_mutex_);
        stop_ = true;
        stopping_.store(true);
        ahead_ = -1;
    }
    // A task not started yet never runs; one that runs ends at its next
    // look at stop_, after the block it is loading.
    static_cast<void>(ahead_queue_.Withdraw());
    ahead_queue_.Drain();
}

void SharedSource::StartAhead() {
    if (!ahead_queue_.Offer(&ahead_task_)) {
        SharedGuard cache(cache_mutex_);
        ahead_busy_ = false;
        ahead_ = -1;  // asked again by the next reader that wishes it
    }
}

unsigned SharedSource::Take(std::int64_t offset, void* buffer, unsigned size, Kick& kick) {
    SharedGuard cache(cache_mutex_);
    return Serve(offset, buffer, size, kick);
}

const SharedSource::Block* SharedSource::Holder(std::int64_t offset) const {
    for (const Block& block : blocks_) {
        if (block.size != 0 && block.start <= offset && offset - block.start < block.size) {
            return &block;
        }
    }
    return nullptr;
}

unsigned SharedSource::Serve(std::int64_t offset, void* buffer, unsigned size, Kick& kick) {
    for (Block& block : blocks_) {
        if (block.size != 0 && block.start <= offset && offset - block.start < block.size) {
            const auto at = static_cast<unsigned>(offset - block.start);
            const unsigned piece = std::min(size, block.size - at);
            std::memcpy(buffer, block.bytes.get() + at, piece);
            block.used = ++clock_;
            // The first block missing behind this one, within the open volumes.
            std::int64_t behind = block.start + block.size;
            unsigned depth = kAheadBlocks;
            for (const Block* next = nullptr; depth != 0 && (next = Holder(behind)) != nullptr;
                 --depth) {
                behind = next->start + next->size;
            }
            if (!stop_ && depth != 0 && behind < block.limit && ahead_ != behind &&
                ahead_tried_ != behind) {
                ahead_ = behind;
                ahead_limit_ = block.limit;
                ahead_depth_ = depth;
                if (!ahead_busy_) {
                    ahead_busy_ = true;
                    kick.wanted = true;
                }
            }
            return piece;
        }
    }
    return 0;
}

void SharedSource::LoadAhead() {
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    unsigned depth = 0;  // blocks still to load from offset on without being asked
    for (;;) {
        {
            SharedGuard cache(cache_mutex_);
            if (!stop_ && (ahead_ >= 0 || depth == 0)) {
                // A reader's newer wish goes first; with none, the thread
                // goes back to the pool (the next wish offers the task again).
                if (ahead_ < 0) {
                    ahead_busy_ = false;
                    return;
                }
                offset = std::exchange(ahead_, -1);
                limit = ahead_limit_;
                depth = ahead_depth_;
            }
            if (stop_) {
                ahead_busy_ = false;
                return;
            }
            ahead_tried_ = offset;  // not asked again: at the end it would read nothing each time
        }
        while (readers_waiting_.load() != 0 && !stopping_.load()) {
            // The reader first: it waits for bytes, this does not.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        SharedGuard hold(source_mutex_);
        const Block* kept = nullptr;
        {
            SharedGuard cache(cache_mutex_);
            if (stop_) {
                ahead_busy_ = false;
                return;
            }
            kept = Holder(offset);
            if (kept != nullptr) {
                // A reader loaded it meanwhile: on behind it.
                offset = kept->start + kept->size;
                depth = offset < limit ? depth - 1 : 0;
                continue;
            }
        }
        if (source_->Bad()) {
            depth = 0;
            continue;  // a reader's failure: it stays the reader's
        }
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t open_end = 0;
        unsigned loaded = 0;
        if (offset < limit && BlockRange(offset, true, start, end, open_end) == Bounds::kKnown) {
            loaded = Load(start, std::min(end, limit), std::min(open_end, limit));
        }
        if (source_->Bad()) {
            source_->DiscardError();
            loaded = 0;  // the failure is met by the reader of those bytes
        }
        // On with the next block, unless this one gave nothing (the end, a
        // failure, no room) or the volumes open now end here.
        offset = start + loaded;
        depth = loaded != 0 && offset < std::min(open_end, limit) ? depth - 1 : 0;
    }
}

SharedSource::Bounds SharedSource::BlockRange(std::int64_t offset, bool aligned,
                                              std::int64_t& start, std::int64_t& end,
                                              std::int64_t& limit, bool own) {
    start = aligned ? offset & ~std::int64_t{kBlockBytes - 1} : offset;
    if (__builtin_add_overflow(start, std::int64_t{own ? kOwnBlockBytes : kBlockBytes}, &end)) {
        end = std::numeric_limits<std::int64_t>::max();
    }
    limit = std::numeric_limits<std::int64_t>::max();
    source_->Seek(offset);
    get_volume_bounds_ioctl bounds;
    source_->IOCTL(bounds);
    if (source_->Bad()) {
        // The source was good before: the failure is this request's own.
        const unsigned code = source_->GetError().Code();
        if (code == FILE_EOF) {
            return Bounds::kEnd;
        }
        if (code != FILE_UNSUPPORTED) {
            return Bounds::kFailed;
        }
    } else {
        std::int64_t volumes_end = 0;
        if (__builtin_add_overflow(bounds.start, bounds.size, &volumes_end)) {
            volumes_end = std::numeric_limits<std::int64_t>::max();
        }
        if (offset < bounds.start) {
            return Bounds::kFailed;
        }
        if (offset >= volumes_end) {
            return Bounds::kEnd;
        }
        start = std::max(start, bounds.start);
        end = std::min(end, volumes_end);
        limit = volumes_end;
    }
    if (own) {
        return Bounds::kKnown;
    }
    // Bytes already kept are not read again.
    SharedGuard cache(cache_mutex_);
    for (const Block& block : blocks_) {
        if (block.size == 0) {
            continue;
        }
        if (block.start > offset) {
            end = std::min(end, block.start);
        } else if (block.start + block.size > start) {
            start = std::min(offset, block.start + block.size);
        }
    }
    return Bounds::kKnown;
}

unsigned SharedSource::ReadBlock(std::unique_ptr<unsigned char[]>& room, unsigned capacity,
                                 std::int64_t offset, std::int64_t end) {
    if (room == nullptr) {
        room.reset(new (std::nothrow) unsigned char[capacity]);
        if (room == nullptr) {
            return 0;
        }
    }
    const auto size = static_cast<unsigned>(std::min<std::int64_t>(end - offset, capacity));
    unsigned got = 0;
    source_->Seek(offset);
    if (source_->Good()) {
        source_->Read(room.get(), size, got);
    }
    return got;
}

unsigned SharedSource::Load(std::int64_t offset, std::int64_t end, std::int64_t limit) {
    const unsigned got = ReadBlock(spare_, kBlockBytes, offset, end);
    if (got == 0) {
        return 0;
    }
    SharedGuard cache(cache_mutex_);
    Block* slot = &blocks_[0];
    for (Block& block : blocks_) {
        if (block.size == 0) {
            slot = &block;
            break;
        }
        if (block.used < slot->used) {
            slot = &block;
        }
    }
    std::swap(slot->bytes, spare_);  // the evicted block's room is read into next
    slot->start = offset;
    slot->size = got;
    slot->used = ++clock_;
    slot->limit = limit;
    return got;
}

bool SharedSource::ReadAt(std::int64_t offset, void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (offset < 0) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    Kick kick(*this);
    got = Take(offset, buffer, size, kick);
    if (got != 0) {
        return true;
    }
    const ReaderHold hold(source_mutex_, readers_waiting_);
    got = Take(offset, buffer, size, kick);  // another reader may have loaded it meanwhile
    if (got != 0) {
        return true;
    }
    if (source_->Bad()) {
        return false;  // the reader's own failure: it stays the reader's
    }
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t limit = 0;
    switch (BlockRange(offset, true, start, end, limit)) {
        case Bounds::kEnd:
            return true;
        case Bounds::kFailed:
            return false;
        case Bounds::kKnown:
            break;
    }
    const unsigned loaded = Load(start, end, limit);
    const bool failed = source_->Bad();
    if (failed) {
        source_->DiscardError();
    }
    if (loaded != 0) {
        got = Take(offset, buffer, size, kick);
    }
    // Nothing: the end, a failure before offset, or no room for a block.
    return got != 0 || (!failed && spare_ != nullptr);
}

void SharedSource::View::TakeError() {
    if (owner_.source_->Bad()) {
        SetError(owner_.source_->GetError());
    }
}

unsigned SharedSource::View::TakeOwn(unsigned char* out, unsigned size) {
    if (block_size_ == 0 || position_ < block_start_ || position_ - block_start_ >= block_size_) {
        return 0;
    }
    const auto at = static_cast<unsigned>(position_ - block_start_);
    const unsigned piece = std::min(size, block_size_ - at);
    std::memcpy(out, block_.get() + at, piece);
    return piece;
}

unsigned SharedSource::View::LoadOwn(std::int64_t start, std::int64_t end) {
    const unsigned got = owner_.ReadBlock(block_, kOwnBlockBytes, start, end);
    block_start_ = start;
    block_size_ = got;
    return got;
}

void SharedSource::View::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (Bad()) {
        return;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    Kick kick(owner_);
    // The bytes kept for this View (its own block, or the source's kept
    // blocks); 0 when they hold none at the position.
    const auto take = [&](unsigned char* into, unsigned want) {
        return own_ ? TakeOwn(into, want) : owner_.Take(position_, into, want, kick);
    };
    while (got < size) {
        unsigned piece = take(out + got, size - got);
        if (piece == 0) {
            const ReaderHold hold(owner_.source_mutex_, owner_.readers_waiting_);
            piece = own_ ? 0 : take(out + got, size - got);
            if (piece == 0) {
                if (owner_.source_->Bad()) {
                    TakeError();
                    return;
                }
                const unsigned want = size - got;
                // From the position on, so that a failure before it cannot
                // reach this handle.
                std::int64_t start = 0;
                std::int64_t end = 0;
                std::int64_t limit = 0;
                unsigned loaded = 0;
                if (owner_.BlockRange(position_, false, start, end, limit, own_) ==
                    Bounds::kKnown) {
                    loaded = own_ ? LoadOwn(start, end) : owner_.Load(start, end, limit);
                }
                if (loaded == 0) {
                    if (owner_.source_->Good()) {
                        // The end of the data, a position the bounds do not
                        // cover, or no room for a block: read as asked.
                        owner_.source_->Seek(position_);
                        if (owner_.source_->Good()) {
                            owner_.source_->Read(out + got, want, piece);
                        }
                        got += piece;
                        position_ += piece;
                    }
                    TakeError();
                    return;
                }
                const bool failed_within = owner_.source_->Bad() && loaded < want;
                if (owner_.source_->Bad() && !failed_within) {
                    owner_.source_->DiscardError();  // beyond what was asked: met when read
                }
                piece = take(out + got, want);
                got += piece;
                position_ += piece;
                if (failed_within) {
                    TakeError();
                    return;
                }
                continue;
            }
        }
        got += piece;
        position_ += piece;
    }
}

file_off_t SharedSource::View::Seek(file_off_t position) {
    if (position < 0) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    position_ = position;
    return position_;
}

file_off_t SharedSource::View::SeekRel(file_off_t offset) {
    file_off_t to = 0;
    if (__builtin_add_overflow(position_, offset, &to)) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    return Seek(to);
}

file_off_t SharedSource::View::SeekEnd(file_off_t offset) {
    const ReaderHold hold(owner_.source_mutex_, owner_.readers_waiting_);
    const file_off_t at = owner_.source_->SeekEnd(offset);
    if (owner_.source_->Bad()) {
        TakeError();
        return 0;
    }
    position_ = at;
    return at;
}

void SharedSource::View::IOCTL(ioctl_argument& request) {
    const ReaderHold hold(owner_.source_mutex_, owner_.readers_waiting_);
    owner_.source_->Seek(position_);
    if (owner_.source_->Good()) {
        owner_.source_->IOCTL(request);
    }
    TakeError();
}

}  // namespace Archive
