/*
 * Carries units, each a kind and a run of data blocks, from one writer thread to one reader thread
 * through a ring bounded in entries and bytes. The writer calls Begin, Put and End; the reader
 * calls NextUnit, then Take until the unit is used up, or Leave to skip the rest. lock_ guards the
 * ring and the flags both sides see, while in_unit_ and current_ belong to the reader. spare_lock_
 * guards the block memory that is kept for reuse.
 */
#include "file/data_pipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "file/backup_stream.h"

namespace {

// Memory of data blocks kept for reuse: enough to refill a full ring.
constexpr std::size_t kMaxSpares = DataPipe::kRingBytes / backup_stream::kDataBlockSize + 2;

}  // namespace

// A block whose memory comes from the pipe and goes back to it.
class DataPipe::pooled_block : public file_backup_stream::raw_data {
  public:
    pooled_block(DataPipe& pipe, unsigned size, unsigned char* memory) noexcept
        : raw_data(size, 0, memory), pipe_(pipe) {}
    // Runs on whichever thread drops the block and calls into the pipe, so no block may outlive
    // the pipe.
    ~pooled_block() override {
        pipe_.Reuse(buffer_, size_);
        buffer_ = nullptr;  // the pipe owns the memory now
    }

  private:
    DataPipe& pipe_;
};

DataPipe::~DataPipe() {
    // Queued blocks give their memory back before the spares go.
    for (entry& item : ring_) {
        item.bytes.reset();
    }
    current_.reset();
    for (unsigned char* memory : spares_) {
        delete[] memory;
    }
}

// Only blocks of exactly kDataBlockSize use the spare memory, and reused memory keeps its old
// bytes. Null means that an allocation failed.
DataPipe::block DataPipe::NewBlock(unsigned size) {
    unsigned char* memory = nullptr;
    if (size == backup_stream::kDataBlockSize) {
        std::lock_guard<std::mutex> lock(spare_lock_);
        if (!spares_.empty()) {
            memory = spares_.back();
            spares_.pop_back();
        }
    }
    if (memory == nullptr) {
        memory = new (std::nothrow) unsigned char[size];
        if (memory == nullptr) {
            return nullptr;
        }
    }
    block made(new (std::nothrow) pooled_block(*this, size, memory));
    if (made == nullptr) {
        delete[] memory;
    }
    return made;
}

void DataPipe::Reuse(unsigned char* memory, unsigned size) {
    if (memory != nullptr && size == backup_stream::kDataBlockSize) {
        std::lock_guard<std::mutex> lock(spare_lock_);
        if (spares_.size() < kMaxSpares) {
            spares_.push_back(memory);
            return;
        }
    }
    delete[] memory;
}

bool DataPipe::Full(std::size_t incoming) const noexcept {
    // One block larger than the ring passes alone.
    return count_ == kRingEntries || (count_ != 0 && queued_bytes_ + incoming > kRingBytes);
}

// Called with the lock held, which is released while waiting for room. False means that the reader
// has finished; the item then stays with the caller. Pop subtracts the same GetSize() that is
// added here, so it must not change while the block is queued.
bool DataPipe::Push(std::unique_lock<std::mutex>& lock, entry& item) {
    const std::size_t size = item.bytes != nullptr ? item.bytes->GetSize() : 0;
    // A large block can find too little room while the ring is still below both half marks that
    // wake the reader further down.
    while (!finished_[Read] && Full(size)) {
        // A reader that sleeps now would never see the full ring.
        if (reader_waiting_) {
            reader_wake_.notify_one();
        }
        writer_waiting_ = true;
        writer_wake_.wait(lock);
        writer_waiting_ = false;
    }
    if (finished_[Read]) {
        return false;
    }
    ring_[(head_ + count_) % kRingEntries] = std::move(item);
    ++count_;
    queued_bytes_ += size;
    // The reader is woken for a batch, not for every block or chunk: the
    // whole stream of a small item usually arrives with one wake-up, at its
    // end (Finish).
    if (reader_waiting_ && (count_ >= kRingEntries / 2 || queued_bytes_ >= kRingBytes / 2)) {
        reader_wake_.notify_one();
    }
    return true;
}

// What was queued before the writer's side finished or aborted is still handed out; false comes
// once the ring is empty after that, or at once when the reader has finished.
bool DataPipe::Pop(std::unique_lock<std::mutex>& lock, entry& item) {
    if (finished_[Read]) {
        return false;
    }
    while (count_ == 0 && !finished_[Write]) {
        reader_waiting_ = true;
        reader_wake_.wait(lock);
        reader_waiting_ = false;
    }
    if (count_ == 0) {
        return false;
    }
    item = std::move(ring_[head_]);
    head_ = (head_ + 1) % kRingEntries;
    --count_;
    queued_bytes_ -= item.bytes != nullptr ? item.bytes->GetSize() : 0;
    // A waiting writer is left asleep until both measures are down to half, so it refills in
    // batches.
    if (writer_waiting_ && count_ <= kRingEntries / 2 && queued_bytes_ <= kRingBytes / 2) {
        writer_wake_.notify_one();
    }
    return true;
}

// Opening a unit while another is open ends that one first, so End is optional between units.
bool DataPipe::Begin(char kind) {
    std::unique_lock<std::mutex> lock(lock_);
    if (finished_[Read] || finished_[Write]) {
        return false;
    }
    if (writer_in_unit_) {
        entry end;
        end.what = entry::end;
        if (!reader_left_unit_ && !Push(lock, end)) {
            return false;
        }
    }
    reader_left_unit_ = false;
    writer_in_unit_ = true;
    entry begin;
    begin.what = entry::begin;
    begin.kind = kind;
    return Push(lock, begin);
}

// False also when the reader has left this unit: the writer can then stop producing it and go on
// with Begin.
bool DataPipe::Put(block data) {
    std::unique_lock<std::mutex> lock(lock_);
    if (finished_[Read] || finished_[Write] || reader_left_unit_ || !writer_in_unit_) {
        return false;
    }
    entry item;
    item.bytes = std::move(data);
    return Push(lock, item);
}

void DataPipe::End() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!writer_in_unit_) {
        return;
    }
    // Cleared before Push can wait, so that a reader leaving the unit meanwhile does not expect
    // more of it.
    writer_in_unit_ = false;
    if (reader_left_unit_) {
        reader_left_unit_ = false;  // the reader has skipped the unit already
        return;
    }
    if (finished_[Read] || finished_[Write]) {
        return;
    }
    entry end;
    end.what = entry::end;
    (void)Push(lock, end);
}

DataPipe::unit_start DataPipe::NextUnit(char& kind) {
    Leave();
    current_.reset();
    for (;;) {
        entry item;
        {
            std::unique_lock<std::mutex> lock(lock_);
            if (!Pop(lock, item)) {
                return aborted_ ? unit_start::aborted : unit_start::end;
            }
        }
        // Leftovers of a unit are passed over, such as a block whose Push was waiting for room
        // when the reader left.
        if (item.what == entry::begin) {
            kind = item.kind;
            in_unit_ = true;
            return unit_start::opened;
        }
        // Nothing else can stand between units; skipped all the same.
    }
}

// Fills buffer across block borders: with blocks of 0x4000 and 0x1000 bytes, a Take of 0x4800
// copies the first and 0x800 of the second, and the next call gets the remaining 0x800. True with
// a smaller got means the end of the unit; false means an abort, with got still counting the bytes
// copied before it.
bool DataPipe::Take(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (got < size && in_unit_) {
        if (current_ != nullptr && current_offset_ < current_->GetLength()) {
            const unsigned n = std::min(size - got, current_->GetLength() - current_offset_);
            std::memcpy(out + got,
                        static_cast<unsigned char*>(current_->GetData()) + current_offset_, n);
            current_offset_ += n;
            got += n;
            continue;
        }
        current_.reset();  // its memory goes back for the writer's next block
        entry item;
        bool popped = false;
        bool aborted = false;
        {
            std::unique_lock<std::mutex> lock(lock_);
            popped = Pop(lock, item);
            aborted = aborted_;
        }
        if (!popped) {
            in_unit_ = false;
            return !aborted;
        }
        if (item.what == entry::data) {
            current_ = std::move(item.bytes);
            current_offset_ = 0;
        } else {
            in_unit_ = false;  // its end (a writer ends a unit before it opens one)
        }
    }
    return true;
}

// Called with lock_ held. Removes entries up to and including the unit's end marker, or all of
// them when that has not been queued yet.
void DataPipe::DropUnit(std::vector<block>& dropped) {
    while (count_ != 0) {
        entry& front = ring_[head_];
        const bool unit_ends = front.what == entry::end;
        queued_bytes_ -= front.bytes != nullptr ? front.bytes->GetSize() : 0;
        if (front.bytes != nullptr) {
            dropped.push_back(std::move(front.bytes));
        }
        head_ = (head_ + 1) % kRingEntries;
        --count_;
        if (unit_ends) {
            break;
        }
    }
    if (count_ == 0 && writer_in_unit_) {
        // The rest of the unit is still to come: the writer drops it.
        reader_left_unit_ = true;
    }
    if (writer_waiting_) {
        writer_wake_.notify_one();
    }
}

void DataPipe::Leave() {
    if (!in_unit_) {
        return;
    }
    in_unit_ = false;
    current_.reset();
    // Declared before the lock guard and so destroyed after it: the blocks give their memory back
    // with lock_ released.
    std::vector<block> dropped;
    std::lock_guard<std::mutex> lock(lock_);
    DropUnit(dropped);
}

// Finish(Read) changes in_unit_ and current_, which Take uses without the lock, so it belongs on
// the reader's thread. It wakes a waiting writer, whose Push then returns false. Finish(Write)
// leaves the queue for the reader to drain.
void DataPipe::Finish(OpType type) {
    std::vector<block> dropped;
    std::lock_guard<std::mutex> lock(lock_);
    finished_[type] = true;
    if (type == Read) {
        // Nobody will take what is queued.
        for (; count_ != 0; --count_) {
            if (ring_[head_].bytes != nullptr) {
                dropped.push_back(std::move(ring_[head_].bytes));
            }
            head_ = (head_ + 1) % kRingEntries;
        }
        queued_bytes_ = 0;
        in_unit_ = false;
        current_.reset();
        writer_wake_.notify_all();
    } else {
        reader_wake_.notify_all();
    }
}

void DataPipe::Abort() {
    std::lock_guard<std::mutex> lock(lock_);
    aborted_ = true;
    // Ends the wait in Pop and makes later Begin and Put calls fail; the reader learns of the
    // abort once the ring is empty.
    finished_[Write] = true;
    reader_wake_.notify_all();
}

bool DataPipe::Aborted() const {
    std::lock_guard<std::mutex> lock(lock_);
    return aborted_;
}

// A snapshot: the state may change as soon as the lock is released.
bool DataPipe::Finished(OpType type) const {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_[type];
}
