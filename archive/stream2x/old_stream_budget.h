// The memory budget of the 2.x chunk writer (one for the producer's chunk
// data, one for the bytes on their way to the file).
//
// A budget bounds the total capacity of its live blocks, cached ones included.
// Used blocks are kept in two caches (small and large) and serve later
// requests of their size class, so a steady stream stops allocating. A request
// the budget cannot serve waits until a block is debited or freed or the
// high-priority chunk changes; the high-priority chunk (the one the writer's
// output waits on) may go blocks::kPriorityAllowance beyond the limit, and a
// waiting request leaves the caches to it, so the pipeline cannot stall.
// Before it waits, a request frees cached blocks it cannot use and checks the
// budget again; a request larger than the whole limit is served once nothing
// else is held.
//
// Every operation takes the budget's recursive lock: a block destroyed under
// it calls back into FreeMemory on the same thread.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/budget_blocks.h"
#include "archive/format/chunk_stream.h"
#include "common/event.h"
#include "common/mutex.h"

namespace Archive {

// 5 % of the given total physical memory (unsigned 32-bit division), at most
// blocks::kOldStreamMemoryCap.
std::uint32_t CalculateMaxMemory(std::uint32_t totalPhysical);
// The same for this machine (Common::GetMemoryInfo).
std::uint32_t CalculateMaxMemory();

class BufferUsurerImpl2 final : public BufferUsurer {
  public:
    // The limit of this machine.
    BufferUsurerImpl2();
    explicit BufferUsurerImpl2(std::uint32_t limit);
    ~BufferUsurerImpl2() override;

    std::unique_ptr<raw_data> Credit(FileWriter* requester, unsigned size) override;
    void Debit(std::unique_ptr<raw_data> block) override;
    void SetHightPriorityChunk(FileWriter* chunk) override;
    void DropPriority(const FileWriter* chunk) override;
    void FreeMemory(raw_data* block) override;

    std::uint32_t GetLimit() const noexcept { return limit_; }
    // Total capacity of the live blocks (cached ones included).
    std::uint64_t GetUsed();

  private:
    // Destroys cached blocks that cannot serve a request of allocation bytes:
    // for a small request the oldest large block, for a large one every small
    // block and every large block smaller than it. True when it freed any.
    bool TryToFreeMemory(std::uint32_t allocation);
    bool Fits(std::uint32_t allocation, const FileWriter* requester) const;

    Mutex lock_;
    const std::uint32_t limit_;
    const std::uint64_t priority_limit_;
    Event wake_{true, true};
    std::uint64_t used_ = 0;
    FileWriter* high_priority_ = nullptr;
    BlockPool cache_;
};

}  // namespace Archive
