// The blocks of the writers' memory budgets (archive/data_area/data_budget.h and
// archive/stream2x/old_stream_budget.h) and the pool in which a budget keeps the
// blocks given back to it, so that a steady stream stops allocating.
//
// A block is its object and its payload in one allocation; destroying it
// tells its budget (FreeMemory), so a budget counts its live blocks, pooled
// ones included, without tracking them. The two budgets differ only in when a
// request may have memory; how a request is sized, which pooled block serves
// it and how pooled blocks are destroyed are the same, and live here.
//
// The pool has no lock of its own: its budget calls it under the budget's
// recursive lock, and a block destroyed by the pool calls back into the
// budget on the same thread. A budget empties its pool in its destructor,
// while it can still take those calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "archive/format/chunk_stream.h"

namespace Archive {

// The length a request of size gets: blocks::kDefaultBlockRequest asks for a
// large block.
unsigned BudgetBlockLength(unsigned size) noexcept;
// The capacity a block of that length is made with: small blocks are all
// blocks::kSmallBlockSize, larger ones at least blocks::kLargeBlockSize, so
// that pooled blocks serve later requests of their size class.
std::uint32_t BudgetBlockCapacity(unsigned length) noexcept;

// A new block of capacity bytes that reports its destruction to budget;
// empty when memory runs out.
std::unique_ptr<raw_data> MakeBudgetBlock(BufferUsurer* budget, std::uint32_t capacity);

// The allocation behind every budget block: null when the memory cannot be
// had. Blocks are freed with ::operator delete, so a replacement allocates
// with ::operator new. It exists so that a test can make one allocation fail
// inside a running writer; SetBudgetAllocation(nullptr) restores the default
// (::operator new, nothrow).
using BudgetAllocation = void* (*)(std::size_t bytes);
void SetBudgetAllocation(BudgetAllocation allocation) noexcept;

class BlockPool {
  public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void Put(std::unique_ptr<raw_data> block);
    // A pooled block for a request of length (any small block for a small
    // request, the oldest large block with room for it otherwise), of that
    // length with no front reservation; empty when none fits.
    std::unique_ptr<raw_data> Take(unsigned length);

    // Capacity of the pooled blocks.
    std::uint64_t Bytes() const noexcept { return small_bytes_ + large_bytes_; }

    // Destroy the oldest large or small block; false when there is none.
    bool DropOldestLarge();
    bool DropOldestSmall();
    // Destroys every block that cannot serve a request of capacity bytes:
    // every small block, and every large one smaller than that. True when it
    // destroyed any.
    bool DropTooSmallFor(std::uint32_t capacity);
    void Clear();

  private:
    static bool DropOldest(std::deque<std::unique_ptr<raw_data>>& blocks, std::uint64_t& bytes);

    std::deque<std::unique_ptr<raw_data>> small_;
    std::deque<std::unique_ptr<raw_data>> large_;
    std::uint64_t small_bytes_ = 0;
    std::uint64_t large_bytes_ = 0;
};

}  // namespace Archive
