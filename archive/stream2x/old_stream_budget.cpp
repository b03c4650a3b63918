/*
 * Limits the memory of chunk buffers by making Credit wait until a block fits. Debit puts blocks
 * into a cache, where they still count in used_; only FreeMemory and a failed allocation lower it.
 * The calls share lock_, and whatever may let a waiter go on sets wake_.
 */
#include "archive/stream2x/old_stream_budget.h"

#include <algorithm>

#include "common/system.h"

namespace Archive {

std::uint32_t CalculateMaxMemory(std::uint32_t totalPhysical) {
    // Dividing first keeps the product within 32 bits for a percentage up to 100, at the cost of
    // rounding down: 1,999 counts as 1,900.
    const std::uint32_t share = blocks::kOldStreamMemoryPercent * (totalPhysical / 100);
    return std::min(share, blocks::kOldStreamMemoryCap);
}

std::uint32_t CalculateMaxMemory() {
    Common::MemoryInfo info{};
    Common::GetMemoryInfo(info);
    return CalculateMaxMemory(info.TotalPhysical);
}

BufferUsurerImpl2::BufferUsurerImpl2() : BufferUsurerImpl2(CalculateMaxMemory()) {}

BufferUsurerImpl2::BufferUsurerImpl2(std::uint32_t limit)
    : limit_(limit), priority_limit_(std::uint64_t{limit} + blocks::kPriorityAllowance) {}

BufferUsurerImpl2::~BufferUsurerImpl2() {
    Common::Locker<Mutex> hold(lock_);
    cache_.Clear();
}

std::uint64_t BufferUsurerImpl2::GetUsed() {
    Common::Locker<Mutex> hold(lock_);
    return used_;
}

// The caller must hold lock_.
bool BufferUsurerImpl2::Fits(std::uint32_t allocation, const FileWriter* requester) const {
    const std::uint64_t total = used_ + allocation;
    if (total <= limit_) {
        return true;
    }
    return requester != nullptr && requester == high_priority_ && total <= priority_limit_;
}

std::unique_ptr<raw_data> BufferUsurerImpl2::Credit(FileWriter* requester, unsigned size) {
    const unsigned asked = BudgetBlockLength(size);
    const std::uint32_t allocation = BudgetBlockCapacity(asked);
    {
        Common::Locker<Mutex> hold(lock_);
        // A cached block is already counted, so used_ stays as it is.
        if (std::unique_ptr<raw_data> block = cache_.Take(asked)) {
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
            // Reset while the lock is still held: a Set that comes between unlocking and Wait is
            // then not lost.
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
            if (std::unique_ptr<raw_data> block = cache_.Take(asked)) {
                return block;
            }
        }
        // Charged before the allocation, which runs without the lock, so that other threads
        // already see the amount.
        used_ += allocation;
    }
    std::unique_ptr<raw_data> block = MakeBudgetBlock(this, allocation);
    if (block == nullptr) {
        // The request fails, not the thread that made it: its chunk reports
        // the shortage, and the budget takes the amount back.
        Common::Locker<Mutex> hold(lock_);
        used_ -= allocation;
        wake_.Set();
        return nullptr;
    }
    // The capacity may exceed the length asked for.
    block->SetLength(asked);
    return block;
}

void BufferUsurerImpl2::Debit(std::unique_ptr<raw_data> block) {
    if (block == nullptr) {
        return;
    }
    Common::Locker<Mutex> hold(lock_);
    cache_.Put(std::move(block));
    wake_.Set();
}

void BufferUsurerImpl2::SetHightPriorityChunk(FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    high_priority_ = chunk;
    wake_.Set();
}

void BufferUsurerImpl2::DropPriority(const FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    // A late call from a chunk that has lost its priority must not take it from the current
    // holder.
    if (high_priority_ == chunk) {
        high_priority_ = nullptr;
        wake_.Set();
    }
}

void BufferUsurerImpl2::FreeMemory(raw_data* block) {
    Common::Locker<Mutex> hold(lock_);
    // Subtracts the block's size, not its current length, to match what Credit charged.
    used_ -= block->GetSize();
    wake_.Set();
}

bool BufferUsurerImpl2::TryToFreeMemory(std::uint32_t allocation) {
    // A small request gives up a large cached block; a larger one drops blocks that could not hold
    // it. False sends Credit to wait.
    if (allocation <= blocks::kSmallBlockSize) {
        return cache_.DropOldestLarge();
    }
    return cache_.DropTooSmallFor(allocation);
}

}  // namespace Archive
