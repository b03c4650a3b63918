/*
 * Hands out memory blocks under a shared byte limit and makes callers wait until their request
 * fits. The total in used_ covers a block from its reservation to its destruction, including
 * returned blocks that sit idle in the pool. Credit reuses an idle block, drops others to make
 * room, or waits; returned or freed memory and priority changes signal change_, and each waiter
 * then checks again. One lock guards the counters, the pool and the priority.
 */
#include "archive/data_area/data_budget.h"

#include <algorithm>

#include "common/assert.h"
#include "common/system.h"

namespace Archive {

std::uint32_t CalculateDataMemory(std::uint32_t totalPhysical) {
    // Dividing first keeps the product within 32 bits for percentages up to 100, at the cost of
    // rounding down: 1999 counts as 19 hundredths.
    const std::uint32_t share = (totalPhysical / 100) * blocks::kDataMemoryPercent;
    return std::min(share, blocks::kDataMemoryCap);
}

std::uint32_t CalculateDataMemory() {
    Common::MemoryInfo info{};
    Common::GetMemoryInfo(info);
    return CalculateDataMemory(info.TotalPhysical);
}

BufferUsurerImpl::BufferUsurerImpl() : BufferUsurerImpl(CalculateDataMemory()) {}

BufferUsurerImpl::BufferUsurerImpl(std::uint32_t maximum)
    : normal_limit_(maximum / 2), priority_limit_(maximum / 2 * 2) {}

BufferUsurerImpl::~BufferUsurerImpl() {
    Common::Locker<Mutex> hold(lock_);
    // Destroying pooled blocks calls FreeMemory on this thread while lock_ is held, so the mutex
    // must allow re-entry. The total reaches zero only if the credited blocks have all come back.
    pool_.Clear();
    QVA_ASSERT(used_ == 0);
}

std::uint64_t BufferUsurerImpl::GetUsed() {
    Common::Locker<Mutex> hold(lock_);
    return used_;
}

std::uint64_t BufferUsurerImpl::GetHighWater() {
    Common::Locker<Mutex> hold(lock_);
    return high_water_;
}

std::uint64_t BufferUsurerImpl::Limit(const FileWriter* writer) const {
    return writer != nullptr && writer == priority_ ? priority_limit_ : normal_limit_;
}

bool BufferUsurerImpl::Fits(std::uint64_t amount, const FileWriter* writer) const {
    return used_ + amount <= Limit(writer);
}

bool BufferUsurerImpl::FitsInFlight(std::uint64_t amount, const FileWriter* writer) const {
    // Idle pooled blocks can be reused or dropped, so only the rest counts as a reason to wait.
    const std::uint64_t inFlight = used_ - pool_.Bytes();
    // Nothing in flight: even a request above the whole limit is served.
    return inFlight == 0 || inFlight + amount <= Limit(writer);
}

// Example: limit 100, used 90, of which one idle block of 40, and a request for 30 that the pool
// cannot serve. In flight are 50, so 80 fits, but 120 in total does not; dropping the idle block
// leaves 50 and the new block brings the total to 80.
std::unique_ptr<raw_data> BufferUsurerImpl::Credit(FileWriter* writer, unsigned size) {
    size = BudgetBlockLength(size);
    const std::uint32_t amount = BudgetBlockCapacity(size);

    Common::Locker<Mutex> hold(lock_);
    for (;;) {
        if (FitsInFlight(amount, writer)) {
            if (std::unique_ptr<raw_data> block = pool_.Take(size)) {
                return block;
            }
            // Nothing else held: even a request above the whole limit is served.
            if (Fits(amount, writer) || used_ == 0) {
                break;
            }
            // Recycling pooled memory does not raise the total, whatever it is.
            if (TryToFreeMemory(amount) >= amount) {
                break;
            }
            // What was freed may already do: check before waiting.
            if (Fits(amount, writer) || used_ == 0) {
                break;
            }
        }
        // Every Set happens under the lock, so none is lost between here and
        // the wait.
        change_.Reset();
        {
            Common::Unlocker<Mutex> release(lock_);
            change_.Wait();
        }
    }
    return Allocate(amount, size);
}

std::unique_ptr<raw_data> BufferUsurerImpl::Allocate(std::uint32_t amount, unsigned size) {
    // Reserved before the lock is released, so that other threads cannot claim the same room
    // during the allocation. A failed allocation gives the amount back and wakes the waiters.
    used_ += amount;
    high_water_ = std::max(high_water_, used_);
    std::unique_ptr<raw_data> block;
    {
        Common::Unlocker<Mutex> release(lock_);
        block = MakeBudgetBlock(this, amount);
    }
    if (block == nullptr) {
        used_ -= amount;
        change_.Set();
        return nullptr;
    }
    block->SetLength(size);
    return block;
}

void BufferUsurerImpl::Debit(std::unique_ptr<raw_data> block) {
    QVA_ASSERT(block != nullptr);
    Common::Locker<Mutex> hold(lock_);
    // The block stays in used_ while pooled; only the amount in flight falls, which may be enough
    // for a waiter.
    pool_.Put(std::move(block));
    change_.Set();
}

void BufferUsurerImpl::SetHightPriorityChunk(FileWriter* writer) {
    Common::Locker<Mutex> hold(lock_);
    priority_ = writer;
    change_.Set();
}

void BufferUsurerImpl::DropPriority(const FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    // A writer that has since been replaced must not take the priority away from its successor.
    if (priority_ == chunk) {
        priority_ = nullptr;
        change_.Set();
    }
}

void BufferUsurerImpl::FreeMemory(raw_data* block) {
    Common::Locker<Mutex> hold(lock_);
    // This has to equal the amount Allocate added for the block, or the total drifts.
    used_ -= block->GetSize();
    change_.Set();
}

std::uint64_t BufferUsurerImpl::TryToFreeMemory(std::uint64_t amount) {
    const std::uint64_t before = used_;
    // Each destroyed block comes back through FreeMemory, lowering used_.
    while (before - used_ < amount && pool_.DropOldestLarge()) {
    }
    // Small blocks go only when the large ones did not free enough. The result can fall short when
    // the pool runs empty, or exceed the amount because whole blocks are dropped.
    while (before - used_ < amount && pool_.DropOldestSmall()) {
    }
    return before - used_;
}

}  // namespace Archive
