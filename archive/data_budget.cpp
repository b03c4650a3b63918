/*
 * Hands out memory blocks against a byte limit and keeps returned ones in two pools for reuse.
 * Credit serves a request from a pool or reserves new bytes, and waits on change_ while neither is
 * possible; Debit pools a block, and destroying one lowers used_. That count covers pooled blocks
 * as well as those in callers' hands, so pooling alone frees no budget. lock_ guards the counts
 * and pools, and has to be recursive because blocks are also destroyed while it is held.
 */
#include "archive/data_budget.h"

#include <algorithm>
#include <new>

#include "common/assert.h"
#include "common/system.h"

namespace Archive {

// A block of a budget: the block object and its payload in one allocation,
// the payload right behind the object. Destroying it returns its capacity to
// the budget.
class BufferUsurerImpl::BufferUsurerData final : public raw_data {
  public:
    // Null when memory runs out.
    static std::unique_ptr<raw_data> Make(BufferUsurer* budget, std::uint32_t capacity) {
        void* memory = ::operator new(sizeof(BufferUsurerData) + capacity, std::nothrow);
        if (memory == nullptr) {
            return nullptr;
        }
        return std::unique_ptr<raw_data>(::new (memory) BufferUsurerData(budget, capacity));
    }

    // The budget reads the capacity through GetSize, so the block reports itself here, while the
    // base object is still whole.
    ~BufferUsurerData() override {
        budget_->FreeMemory(this);
        buffer_ = nullptr;  // part of this allocation
    }

    // Deleting through the virtual destructor of the base picks this operator. The unsized global
    // form is used because the allocation is larger than sizeof(BufferUsurerData).
    static void operator delete(void* memory) { ::operator delete(memory); }

  private:
    BufferUsurerData(BufferUsurer* budget, std::uint32_t capacity)
        : raw_data(capacity, 0, reinterpret_cast<unsigned char*>(this + 1)), budget_(budget) {}

    BufferUsurer* budget_;
};

std::uint32_t CalculateDataMemory(std::uint32_t totalPhysical) {
    // Dividing first keeps the product within 32 bits. With 1 GiB the share is 107374180 bytes;
    // with 2 GiB it would be 214748360, so the cap of 125829120 applies.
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
    large_pool_.clear();
    small_pool_.clear();
    large_pool_bytes_ = 0;
    small_pool_bytes_ = 0;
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
    // Without the null test, a request that names no writer would match an unset priority_ and get
    // the larger limit.
    return writer != nullptr && writer == priority_ ? priority_limit_ : normal_limit_;
}

bool BufferUsurerImpl::Fits(std::uint64_t amount, const FileWriter* writer) const {
    return used_ + amount <= Limit(writer);
}

bool BufferUsurerImpl::FitsInFlight(std::uint64_t amount, const FileWriter* writer) const {
    // Pooled blocks are left out because they can be reused or freed at once, so only blocks in
    // callers' hands can force a wait.
    const std::uint64_t inFlight = used_ - large_pool_bytes_ - small_pool_bytes_;
    // Nothing in flight: even a request above the whole limit is served.
    return inFlight == 0 || inFlight + amount <= Limit(writer);
}

std::unique_ptr<raw_data> BufferUsurerImpl::Credit(FileWriter* writer, unsigned size) {
    if (size == blocks::kDefaultBlockRequest) {
        size = blocks::kLargeBlockSize;
    }
    // The amount is the capacity charged to the budget: 40 becomes 100, 101 becomes 66560, and
    // 70000 stays as it is.
    std::uint32_t amount = size;
    if (size <= blocks::kSmallBlockSize) {
        amount = blocks::kSmallBlockSize;
    } else if (size < blocks::kLargeBlockSize) {
        amount = blocks::kLargeBlockSize;
    }

    Common::Locker<Mutex> hold(lock_);
    for (;;) {
        if (FitsInFlight(amount, writer)) {
            if (std::unique_ptr<raw_data> block = TryToReuseData(size)) {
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
            // Debit and FreeMemory need the lock to signal a change. After waking, the loop tests
            // everything again, since another thread may have taken the room first.
            Common::Unlocker<Mutex> release(lock_);
            change_.Wait();
        }
    }
    return Allocate(amount, size);
}

// Called with lock_ held. The amount is reserved before the lock is released for the allocation,
// so that concurrent requests already see it as taken.
std::unique_ptr<raw_data> BufferUsurerImpl::Allocate(std::uint32_t amount, unsigned size) {
    used_ += amount;
    high_water_ = std::max(high_water_, used_);
    std::unique_ptr<raw_data> block;
    {
        Common::Unlocker<Mutex> release(lock_);
        block = BufferUsurerData::Make(this, amount);
    }
    if (block == nullptr) {
        used_ -= amount;
        // Threads may have begun to wait because of the reservation that was just undone.
        change_.Set();
        return nullptr;
    }
    // Capacity and length differ: a request for 40 bytes gets a block of capacity 100 and length
    // 40.
    block->SetLength(size);
    return block;
}

void BufferUsurerImpl::Debit(std::unique_ptr<raw_data> block) {
    QVA_ASSERT(block != nullptr);
    Common::Locker<Mutex> hold(lock_);
    // The pool is chosen by capacity, not by the length in use, so a large block holding a few
    // bytes still returns to the large pool.
    if (block->GetSize() > blocks::kSmallBlockSize) {
        large_pool_bytes_ += block->GetSize();
        large_pool_.push_back(std::move(block));
    } else {
        small_pool_bytes_ += block->GetSize();
        small_pool_.push_back(std::move(block));
    }
    change_.Set();
}

void BufferUsurerImpl::SetHightPriorityChunk(FileWriter* writer) {
    Common::Locker<Mutex> hold(lock_);
    priority_ = writer;
    // The named writer may already be waiting under the normal limit and has to test again with
    // the higher one.
    change_.Set();
}

void BufferUsurerImpl::DropPriority(const FileWriter* chunk) {
    Common::Locker<Mutex> hold(lock_);
    // A late call for a chunk that has since been replaced leaves the new holder's priority alone.
    if (priority_ == chunk) {
        priority_ = nullptr;
        change_.Set();
    }
}

void BufferUsurerImpl::FreeMemory(raw_data* block) {
    Common::Locker<Mutex> hold(lock_);
    used_ -= block->GetSize();
    change_.Set();
}

std::unique_ptr<raw_data> BufferUsurerImpl::TryToReuseData(unsigned size) {
    std::unique_ptr<raw_data> block;
    // Any block in the small pool will do, since each has the full small capacity. used_ stays
    // unchanged on reuse because the block was counted while pooled.
    if (size <= blocks::kSmallBlockSize) {
        if (!small_pool_.empty()) {
            block = std::move(small_pool_.front());
            small_pool_.pop_front();
            small_pool_bytes_ -= block->GetSize();
        }
    } else if (large_pool_bytes_ >= size) {
        const auto found = std::find_if(
            large_pool_.begin(), large_pool_.end(),
            [size](const std::unique_ptr<raw_data>& pooled) { return pooled->GetSize() >= size; });
        if (found != large_pool_.end()) {
            block = std::move(*found);
            large_pool_.erase(found);
            large_pool_bytes_ -= block->GetSize();
        }
    }
    if (block != nullptr) {
        block->SetLength(size);
        block->SetAllign(0);
    }
    return block;
}

std::uint64_t BufferUsurerImpl::TryToFreeMemory(std::uint64_t amount) {
    const std::uint64_t before = used_;
    // Each destroyed block comes back through FreeMemory, lowering used_.
    while (before - used_ < amount && !large_pool_.empty()) {
        large_pool_bytes_ -= large_pool_.front()->GetSize();
        large_pool_.pop_front();
    }
    while (before - used_ < amount && !small_pool_.empty()) {
        small_pool_bytes_ -= small_pool_.front()->GetSize();
        small_pool_.pop_front();
    }
    return before - used_;
}

}  // namespace Archive
