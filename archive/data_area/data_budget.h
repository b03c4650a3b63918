// The memory budget of the data area's writer (archive/data_area/async_writer.h): the
// queued input blocks, the segments' dictionaries and the compressed blocks
// on their way to the file each come from one.
//
// A budget bounds the total capacity of its live blocks, pooled ones
// included. Writers may have blocks in flight (taken, not yet returned) up
// to half of the budget's maximum, the priority writer (the stream the output
// waits on) up to the whole maximum, so that the oldest stream always gets
// memory while later ones are held back. Returned blocks are pooled in two
// size classes (100 bytes, and blocks::kLargeBlockSize or more) and serve
// later requests under the same in-flight limits: a later stream that took
// pooled blocks freely could hold the whole budget while the output waits
// for the priority writer, which then waits for memory forever. A
// request the budget cannot serve first destroys pooled blocks, checks again,
// and only then waits for a block to be returned or destroyed or the
// priority writer to change. A single request larger than the limit is served
// once nothing else is held, so no request waits forever.
//
// Every operation takes the budget's recursive lock: a block destroyed under
// it calls back into FreeMemory on the same thread. The budget must outlive
// its blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/budget_blocks.h"
#include "archive/format/chunk_stream.h"
#include "common/event.h"
#include "common/mutex.h"

namespace Archive {

// 10 % of the given total physical memory (unsigned 32-bit arithmetic, the
// remainder of the division by 100 dropped), at most blocks::kDataMemoryCap.
std::uint32_t CalculateDataMemory(std::uint32_t totalPhysical);
// The same for this machine (Common::GetMemoryInfo).
std::uint32_t CalculateDataMemory();

class BufferUsurerImpl final : public BufferUsurer {
  public:
    // The maximum of this machine.
    BufferUsurerImpl();
    explicit BufferUsurerImpl(std::uint32_t maximum);
    // Destroys the pooled blocks; every other block is gone already.
    ~BufferUsurerImpl() override;

    std::unique_ptr<raw_data> Credit(FileWriter* writer, unsigned size) override;
    void Debit(std::unique_ptr<raw_data> block) override;
    void SetHightPriorityChunk(FileWriter* writer) override;
    void DropPriority(const FileWriter* chunk) override;
    void FreeMemory(raw_data* block) override;

    std::uint32_t GetNormalLimit() const noexcept { return normal_limit_; }
    std::uint32_t GetPriorityLimit() const noexcept { return priority_limit_; }
    // Total capacity of the live blocks, pooled ones included, now and at its
    // highest since construction.
    std::uint64_t GetUsed();
    std::uint64_t GetHighWater();

  private:
    // Destroys pooled blocks, large pool first, oldest first, until amount
    // bytes are freed or both pools are empty; the bytes freed.
    std::uint64_t TryToFreeMemory(std::uint64_t amount);
    bool Fits(std::uint64_t amount, const FileWriter* writer) const;
    // Whether amount more bytes in flight stay within the writer's limit.
    bool FitsInFlight(std::uint64_t amount, const FileWriter* writer) const;
    std::uint64_t Limit(const FileWriter* writer) const;
    std::unique_ptr<raw_data> Allocate(std::uint32_t amount, unsigned size);

    Mutex lock_;
    const std::uint32_t normal_limit_;
    const std::uint32_t priority_limit_;
    // Set whenever memory comes back, a block is pooled or the priority
    // writer changes; reset under the lock by a request about to wait.
    Event change_{true, true};
    std::uint64_t used_ = 0;
    std::uint64_t high_water_ = 0;
    BlockPool pool_;
    const FileWriter* priority_ = nullptr;
};

}  // namespace Archive
