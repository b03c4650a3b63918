/*
 * Recycles records through one singly linked stack per shard, threaded through nextPooled, so the
 * record a shard got last leaves it first. Take and Close both pop through TakeFrom, which settles
 * under the lock whether a record is there. Close sets its flag before draining, and from then on
 * Give deletes what it receives.
 */
#include "processor/gc/record_pool.h"

#include <sched.h>

#include "common/mutex.h"

namespace Processor::GC {

void RecordPool::SpinLock::Lock() noexcept {
    // Waiting threads only load, which leaves the cache line shared, and retry the exchange once
    // the lock looks free.
    for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire);) {
        while (held_.load(std::memory_order_relaxed)) {
            // The holder may have been preempted: let it run.
            if (++spins >= 64)
                sched_yield();
        }
    }
}

RefGCData* RecordPool::Take(RefObject* object) {
    const unsigned own = ThreadShard();
    for (unsigned i = 0; i < kThreadShards; ++i) {
        Shard& shard = shards_[(own + i) % kThreadShards];
        // A stale 0 costs at most a new record; a stale nonzero count ends in TakeFrom returning
        // null.
        if (shard.count.load(std::memory_order_relaxed) == 0)
            continue;
        if (RefGCData* const record = TakeFrom(shard)) {
            record->Reuse(object);
            return record;
        }
    }
    auto* const made = new RefGCData(object);
    existing_.fetch_add(1, std::memory_order_relaxed);
    return made;
}

RefGCData* RecordPool::TakeFrom(Shard& shard) noexcept {
    Common::Locker<SpinLock> lock(shard.lock);
    RefGCData* const record = shard.head;
    if (record == nullptr)
        return nullptr;
    shard.head = record->nextPooled;
    record->nextPooled = nullptr;
    // Add is a separate load and store, so the count stays right only under the lock.
    Add(shard.count, -1);
    return record;
}

void RecordPool::Give(RefGCData* record) noexcept {
    Shard& shard = shards_[ThreadShard()];
    // A count of 1000 still passes and the push makes it 1001.
    if (shard.count.load(std::memory_order_relaxed) <= kLimit) {
        Common::Locker<SpinLock> lock(shard.lock);
        // Read under the lock: Close drains each shard after it has set the
        // flag, so no record stays behind in a closed pool.
        if (!closed_.load()) {
            record->nextPooled = shard.head;
            shard.head = record;
            Add(shard.count, 1);
            return;
        }
    }
    delete record;
    existing_.fetch_sub(1, std::memory_order_relaxed);
}

void RecordPool::Close() noexcept {
    closed_.store(true);
    for (Shard& shard : shards_) {
        while (RefGCData* const record = TakeFrom(shard)) {
            delete record;
            existing_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

std::int64_t RecordPool::InUse() const noexcept {
    // With 10 records existing and 3 pooled, 7 are in use.
    return existing_.load(std::memory_order_relaxed) - Pooled();
}

std::int64_t RecordPool::Pooled() const noexcept {
    std::int64_t sum = 0;
    for (const Shard& shard : shards_)
        sum += shard.count.load(std::memory_order_relaxed);
    return sum;
}

}  // namespace Processor::GC
