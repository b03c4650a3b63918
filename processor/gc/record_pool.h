// The records of objects that have gone, kept for the next objects that need
// one: under steady reference traffic the collector allocates nothing.
// Internal to the collector.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "processor/gc/gc_record.h"
#include "processor/gc/thread_shard.h"

namespace Processor::GC {

// The pool is split into the threads' shards, so that threads making and
// dropping objects do not wait for each other or share a counter. A thread
// gives records back to its own shard and takes from it first, then from the
// other shards, before it makes a new record. Each shard keeps at most
// kLimit + 1 records; the rest are freed.
class RecordPool {
  public:
    static constexpr std::int64_t kLimit = 1000;

    // A clean record for `object`: a pooled one, else a new one.
    RefGCData* Take(RefObject* object);
    // Keeps the record (its lists empty, unlinked) or frees it when the
    // shard is full or the pool closed.
    void Give(RefGCData* record) noexcept;
    // Frees the pooled records; records given back later are freed at once.
    void Close() noexcept;

    // Records taken and not given back, and records kept; both may be off
    // by the calls that are running.
    std::int64_t InUse() const noexcept;
    std::int64_t Pooled() const noexcept;

  private:
    // A shard is held for a few instructions, almost always by the one
    // thread it belongs to: a spin lock costs less than a mutex here.
    class SpinLock {
      public:
        void Lock() noexcept;
        void Unlock() noexcept { held_.store(false, std::memory_order_release); }

      private:
        std::atomic<bool> held_{false};
    };
    struct alignas(64) Shard {
        SpinLock lock;
        RefGCData* head = nullptr;
        // Records kept here; changed under the lock, read without it.
        std::atomic<std::int64_t> count{0};
    };

    RefGCData* TakeFrom(Shard& shard) noexcept;
    static void Add(std::atomic<std::int64_t>& count, std::int64_t delta) noexcept {
        count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }

    std::array<Shard, kThreadShards> shards_;
    // Records made and not yet freed; changes only when the pool cannot help.
    std::atomic<std::int64_t> existing_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace Processor::GC
