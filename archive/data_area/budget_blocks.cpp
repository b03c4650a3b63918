/*
 * Makes memory blocks for a budget through a replaceable allocation function and recycles them in
 * two queues, small and large. A block enters the pool through Put and leaves it through Take, or
 * is destroyed by one of the Drop calls; the byte counters follow each move by the block's
 * capacity, not its current length. Since a dying block calls back into its budget, the pool
 * unlinks it and corrects the counter before destroying it.
 */
#include "archive/data_area/budget_blocks.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace Archive {
namespace {

void* DefaultAllocation(std::size_t bytes) {
    return ::operator new(bytes, std::nothrow);
}

// Every writer's threads allocate through it.
std::atomic<BudgetAllocation> g_allocation{&DefaultAllocation};

class BudgetBlock final : public raw_data {
  public:
    static std::unique_ptr<raw_data> Make(BufferUsurer* budget, std::uint32_t capacity) {
        // The payload sits directly behind the object: a capacity of 4096 asks for
        // sizeof(BudgetBlock) + 4096 bytes, and the constructor points the buffer at this + 1.
        void* memory = g_allocation.load(std::memory_order_acquire)(sizeof(BudgetBlock) + capacity);
        if (memory == nullptr) {
            return nullptr;
        }
        return std::unique_ptr<raw_data>(::new (memory) BudgetBlock(budget, capacity));
    }

    ~BudgetBlock() override {
        budget_->FreeMemory(this);
        buffer_ = nullptr;  // part of this allocation
    }

    // The virtual destructor selects this even for a delete through raw_data; the unsized form
    // suits storage larger than the object.
    static void operator delete(void* memory) { ::operator delete(memory); }

  private:
    BudgetBlock(BufferUsurer* budget, std::uint32_t capacity)
        : raw_data(capacity, 0, reinterpret_cast<unsigned char*>(this + 1)), budget_(budget) {}

    BufferUsurer* budget_;
};

// Hands a block out of its pool first, then destroys it: its destruction
// calls back into the budget, which may look at the pool.
void Destroy(std::unique_ptr<raw_data> block) { block.reset(); }

}  // namespace

unsigned BudgetBlockLength(unsigned size) noexcept {
    return size == blocks::kDefaultBlockRequest ? blocks::kLargeBlockSize : size;
}

// A length of 1 yields a full small block; one byte above kSmallBlockSize already yields at least
// kLargeBlockSize.
std::uint32_t BudgetBlockCapacity(unsigned length) noexcept {
    return length <= blocks::kSmallBlockSize ? blocks::kSmallBlockSize
                                             : std::max(length, blocks::kLargeBlockSize);
}

std::unique_ptr<raw_data> MakeBudgetBlock(BufferUsurer* budget, std::uint32_t capacity) {
    return BudgetBlock::Make(budget, capacity);
}

void SetBudgetAllocation(BudgetAllocation allocation) noexcept {
    g_allocation.store(allocation != nullptr ? allocation : &DefaultAllocation,
                       std::memory_order_release);
}

void BlockPool::Put(std::unique_ptr<raw_data> block) {
    // Filed by capacity, because the last user may have shortened the length.
    if (block->GetSize() <= blocks::kSmallBlockSize) {
        small_bytes_ += block->GetSize();
        small_.push_back(std::move(block));
    } else {
        large_bytes_ += block->GetSize();
        large_.push_back(std::move(block));
    }
}

std::unique_ptr<raw_data> BlockPool::Take(unsigned length) {
    std::unique_ptr<raw_data> block;
    if (length <= blocks::kSmallBlockSize) {
        if (!small_.empty()) {
            block = std::move(small_.front());
            small_.pop_front();
            small_bytes_ -= block->GetSize();
        }
    } else if (large_bytes_ >= length) {
        // The check above only skips a hopeless scan: the sum can reach length while no single
        // block does, as with two blocks of 100 and a request of 150.
        const auto found =
            std::find_if(large_.begin(), large_.end(), [length](const std::unique_ptr<raw_data>& pooled) {
                return pooled->GetSize() >= length;
            });
        if (found != large_.end()) {
            block = std::move(*found);
            large_.erase(found);
            large_bytes_ -= block->GetSize();
        }
    }
    if (block != nullptr) {
        // A recycled block still carries its last user's length and front reservation.
        block->SetLength(length);
        block->SetAllign(0);
    }
    return block;
}

bool BlockPool::DropOldestLarge() {
    return DropOldest(large_, large_bytes_);
}

bool BlockPool::DropOldestSmall() {
    return DropOldest(small_, small_bytes_);
}

bool BlockPool::DropOldest(std::deque<std::unique_ptr<raw_data>>& blocks, std::uint64_t& bytes) {
    if (blocks.empty()) {
        return false;
    }
    std::unique_ptr<raw_data> block = std::move(blocks.front());
    blocks.pop_front();
    bytes -= block->GetSize();
    Destroy(std::move(block));
    return true;
}

bool BlockPool::DropTooSmallFor(std::uint32_t capacity) {
    bool dropped = false;
    while (DropOldestSmall()) {
        dropped = true;
    }
    // Collected first and destroyed after the loop, so that no callback reaches the budget while
    // large_ is being walked.
    std::deque<std::unique_ptr<raw_data>> doomed;
    for (auto it = large_.begin(); it != large_.end();) {
        if ((*it)->GetSize() < capacity) {
            large_bytes_ -= (*it)->GetSize();
            doomed.push_back(std::move(*it));
            it = large_.erase(it);
        } else {
            ++it;
        }
    }
    dropped = dropped || !doomed.empty();
    doomed.clear();
    return dropped;
}

void BlockPool::Clear() {
    while (DropOldestLarge()) {
    }
    while (DropOldestSmall()) {
    }
}

}  // namespace Archive
