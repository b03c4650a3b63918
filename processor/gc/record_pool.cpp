#include "processor/gc/record_pool.h"

namespace Processor::GC {

RefGCData* RecordPool::Take(RefObject* object) {
    if (pooled_.load(std::memory_order_relaxed) > 0) {
        const unsigned own = ThreadShard();
        for (unsigned i = 0; i < kThreadShards; ++i) {
            Shard& shard = shards_[(own + i) % kThreadShards];
            if (shard.count.load(std::memory_order_relaxed) == 0)
                continue;
            if (RefGCData* const record = TakeFrom(shard)) {
                record->Reuse(object);
                return record;
            }
        }
    }
    return new RefGCData(object);
}

RefGCData* RecordPool::TakeFrom(Shard& shard) noexcept {
    Common::Locker<Mutex> lock(shard.mutex);
    RefGCData* const record = shard.head;
    if (record == nullptr)
        return nullptr;
    shard.head = record->nextPooled;
    record->nextPooled = nullptr;
    shard.count.fetch_sub(1, std::memory_order_relaxed);
    pooled_.fetch_sub(1, std::memory_order_relaxed);
    return record;
}

void RecordPool::Give(RefGCData* record) noexcept {
    if (pooled_.load(std::memory_order_relaxed) <= kLimit) {
        Shard& shard = shards_[ThreadShard()];
        Common::Locker<Mutex> lock(shard.mutex);
        // Read under the lock: Close drains each shard after it has set the
        // flag, so no record stays behind in a closed pool.
        if (!closed_.load()) {
            record->nextPooled = shard.head;
            shard.head = record;
            shard.count.fetch_add(1, std::memory_order_relaxed);
            pooled_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    delete record;
}

void RecordPool::Close() noexcept {
    closed_.store(true);
    for (Shard& shard : shards_) {
        while (RefGCData* const record = TakeFrom(shard))
            delete record;
    }
}

}  // namespace Processor::GC
