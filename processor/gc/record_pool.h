// The records of objects that have gone, kept for the next objects that need
// one: under steady reference traffic the collector allocates nothing.
// Internal to the collector.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "common/mutex.h"
#include "processor/gc/gc_record.h"
#include "processor/gc/thread_shard.h"

namespace Processor::GC {

// Keeps at most kLimit + 1 records in all (the limit is read without a lock,
// so it holds only roughly while threads give records back at once). A thread
// gives records back to a shard of its own and takes from it first, then
// from the other shards, before it makes a new record.
class RecordPool {
  public:
    static constexpr std::int64_t kLimit = 1000;

    // A clean record for `object`: a pooled one, else a new one.
    RefGCData* Take(RefObject* object);
    // Keeps the record (its lists empty, unlinked) or frees it when the pool
    // is full or closed.
    void Give(RefGCData* record) noexcept;
    // Frees the pooled records; records given back later are freed at once.
    void Close() noexcept;

    std::int64_t Pooled() const noexcept { return pooled_.load(); }

  private:
    struct alignas(64) Shard {
        Mutex mutex;
        RefGCData* head = nullptr;
        std::atomic<std::int64_t> count{0};
    };

    RefGCData* TakeFrom(Shard& shard) noexcept;

    std::array<Shard, kThreadShards> shards_;
    std::atomic<std::int64_t> pooled_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace Processor::GC
