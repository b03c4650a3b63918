/*
 * Lends memory blocks to writers under a common limit and keeps returned ones for reuse. Credit
 * takes a cached block, or reserves room for a new one, or frees cached blocks, or waits; Debit
 * puts a block into a cache and wakes the waiters. The used_ count covers lent and cached blocks
 * alike and falls only when a block is destroyed, through FreeMemory. All this state is guarded by
 * lock_, which must be recursive, because destroying cached blocks under the lock takes it again.
 */
#include "archive/old_stream_budget.h"

#include <algorithm>
#include <new>

#include "common/system.h"

namespace Archive {

// A block of a budget: the block object and its payload in one allocation,
// the payload right behind the object. Destroying it returns its capacity to
// the budget.
class BufferUsurerImpl2::BufferUsurerData final : public raw_data {
  public:
    static std::unique_ptr<raw_data> Make(BufferUsurer* budget, std::uint32_t capacity) {
        void* memory = ::operator new(sizeof(BufferUsurerData) + capacity);
        return std::unique_ptr<raw_data>(::new (memory) BufferUsurerData(budget, capacity));
    }

    ~BufferUsurerData() override {
        // Done while the base object is still alive, because FreeMemory reads the block's size
        // from it.
        budget_->FreeMemory(this);
        buffer_ = nullptr;  // part of this allocation
    }

    // Make allocates more than the object's own size, so the memory must be released by the plain
    // form that takes no size.
    static void operator delete(void* memory) { ::operator delete(memory); }

  private:
    BufferUsurerData(BufferUsurer* budget, std::uint32_t capacity)
        : raw_data(capacity, 0, reinterpret_cast<unsigned char*>(this + 1)), budget_(budget) {}

    BufferUsurer* budget_;
};

std::uint32_t CalculateMaxMemory(std::uint32_t totalPhysical) {
    // Divided first, so that for a percentage up to 100 the product cannot overflow 32 bits; the
    // remainder below 100 bytes is ignored.
    const std::uint32_t share = blocks::kOldStreamMemoryPercent * (totalPhysical / 100);
    return std::min(share, blocks::kOldStreamMemoryCap);
}

std::uint32_t CalculateMaxMemory() {
    Common::MemoryInfo info{};
    Common::GetMemoryInfo(info);
    return CalculateMaxMemory(info.TotalPhysical);
}

BufferUsurerImpl2::BufferUsurerImpl2() : BufferUsurerImpl2(CalculateMaxMemory()) {}

// The sum is made in 64 bits, so a limit close to the 32-bit maximum does not wrap.
BufferUsurerImpl2::BufferUsurerImpl2(std::uint32_t limit)
    : limit_(limit), priority_limit_(std::uint64_t{limit} + blocks::kPriorityAllowance) {}

BufferUsurerImpl2::~BufferUsurerImpl2() {
    Common::Locker<Mutex> hold(lock_);
    large_cache_.clear();
    small_cache_.clear();
}

std::uint64_t BufferUsurerImpl2::GetUsed() {
    Common::Locker<Mutex> hold(lock_);
    return used_;
}

// With a limit of 100, an allowance of 20 and 95 in use, a request for 10 makes 105: only the
// high-priority chunk gets it. A null requester never has priority, even when no chunk is set.
bool BufferUsurerImpl2::Fits(std::uint32_t allocation, const FileWriter* requester) const {
    const std::uint64_t total = used_ + allocation;
    if (total <= limit_) {
        return true;
    }
    return requester != nullptr && requester == high_priority_ && total <= priority_limit_;
}

std::unique_ptr<raw_data> BufferUsurerImpl2::Credit(FileWriter* requester, unsigned size) {
    const unsigned asked = size == blocks::kDefaultBlockRequest ? blocks::kLargeBlockSize : size;
    // Only two classes of capacity exist: exactly the small size, or the large size and up. Any
    // block in small_cache_ can therefore serve any small request without a size check.
    const std::uint32_t allocation = asked <= blocks::kSmallBlockSize
                                         ? blocks::kSmallBlockSize
                                         : std::max(asked, blocks::kLargeBlockSize);
    {
        Common::Locker<Mutex> hold(lock_);
        if (std::unique_ptr<raw_data> block = TryToReuseData(asked)) {
            return block;
        }
        for (;;) {
            // Nothing else held: even a request above the whole limit is served.
            if (Fits(allocation, requester) || used_ == 0) {
                break;
            }
            if (TryToFreeMemory(allocation)) {
                continue;  // check again before waiting: what was freed may do
            }
            // Reset while the lock is held: every Set in this class is also made under the lock,
            // so a block returned after this point still ends the wait. The lock is released for
            // the wait itself, or no other thread could return anything.
            wake_.Reset();
            {
                Common::Unlocker<Mutex> release(lock_);
                wake_.Wait();
            }
            // Cached blocks are left to the high-priority chunk while the
            // budget is over its limit.
            if (high_priority_ != nullptr && high_priority_ != requester &&
                used_ + allocation > limit_) {
                continue;
            }
            if (std::unique_ptr<raw_data> block = TryToReuseData(asked)) {
                return block;
            }
        }
        // Room is reserved under the lock and the allocation made outside it; other threads
        // already see the memory as taken.
        used_ += allocation;
    }
    std::unique_ptr<raw_data> block = BufferUsurerData::Make(this, allocation);
    // The length is what was asked for, while the capacity stays the rounded size.
    block->SetLength(asked);
    return block;
}

void BufferUsurerImpl2::Debit(std::unique_ptr<raw_data> block) {
    if (block == nullptr) {
        return;
    }
    Common::Locker<Mutex> hold(lock_);
    // Chosen by capacity, not by length: a large block that was shortened by its user still
    // belongs with the large ones. Its memory stays counted in used_.
    if (block->GetSize() <= blocks::kSmallBlockSize) {
        small_cache_.push_back(std::move(block));
    } else {
        large_cache_.push_back(std::move(block));
    }
    wake_.Set();
}

void BufferUsurerImpl2::SetHightPriorityChunk(FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    high_priority_ = chunk;
    // A waiting chunk that has just gained priority may now fit under the higher limit.
    wake_.Set();
}

void BufferUsurerImpl2::DropPriority(const FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    // If another chunk has taken the priority meanwhile, it keeps it.
    if (high_priority_ == chunk) {
        high_priority_ = nullptr;
        wake_.Set();
    }
}

void BufferUsurerImpl2::FreeMemory(raw_data* block) {
    Common::Locker<Mutex> hold(lock_);
    used_ -= block->GetSize();
    wake_.Set();
}

std::unique_ptr<raw_data> BufferUsurerImpl2::TryToReuseData(unsigned size) {
    std::unique_ptr<raw_data> block;
    if (size > blocks::kSmallBlockSize) {
        // Large blocks differ in capacity, so the first one that is big enough is taken.
        const auto found = std::find_if(
            large_cache_.begin(), large_cache_.end(),
            [size](const std::unique_ptr<raw_data>& cached) { return cached->GetSize() >= size; });
        if (found != large_cache_.end()) {
            block = std::move(*found);
            large_cache_.erase(found);
        }
    } else if (!small_cache_.empty()) {
        block = std::move(small_cache_.front());
        small_cache_.pop_front();
    }
    if (block != nullptr) {
        // Clears what the last user left in the block's length and alignment.
        block->SetLength(size);
        block->SetAllign(0);
    }
    return block;
}

// Gives up cached blocks that cannot serve the request and tells whether there were any; on false,
// Credit has to wait. A small request drops one large block at a time, as one may be enough.
bool BufferUsurerImpl2::TryToFreeMemory(std::uint32_t allocation) {
    if (allocation <= blocks::kSmallBlockSize) {
        if (large_cache_.empty()) {
            return false;
        }
        large_cache_.pop_front();  // its destruction passes through FreeMemory
        return true;
    }
    // A large request drops all small blocks and the large ones below its size: for 300, cached
    // blocks of 200 and 250 go and one of 400 stays.
    bool freed = !small_cache_.empty();
    small_cache_.clear();
    const auto too_small = std::remove_if(large_cache_.begin(), large_cache_.end(),
                                          [allocation](const std::unique_ptr<raw_data>& cached) {
                                              return cached->GetSize() < allocation;
                                          });
    freed = freed || too_small != large_cache_.end();
    large_cache_.erase(too_small, large_cache_.end());
    return freed;
}

}  // namespace Archive
