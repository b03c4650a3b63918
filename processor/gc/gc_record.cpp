#include "processor/gc/gc_record.h"

#include <new>

#include "processor/gc/record_pool.h"

namespace Processor::GC {

namespace {

// In static storage and never destroyed, like the collector: objects released
// while the library unloads still give their records back.
RecordPool& Pool() {
    alignas(RecordPool) static unsigned char storage[sizeof(RecordPool)];
    static RecordPool* const pool = ::new (storage) RecordPool();
    return *pool;
}

}  // namespace

RefGCData* RefObjectAccess::EnsureRecord(RefObject* object) {
    RefGCData* record = Record(object);
    if (record != nullptr)
        return record;
    RefGCData* const made = Pool().Take(object);
    // Two threads may make one at once; the first one stored wins.
    if (object->gc_record_.compare_exchange_strong(record, made, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
        return made;
    FreeRecord(made);
    return record;
}

void RefObjectAccess::DeleteRecord(RefObject* object) noexcept {
    if (RefGCData* const record = object->gc_record_.exchange(nullptr, std::memory_order_acq_rel))
        FreeRecord(record);
}

void RefObjectAccess::FreeRecord(RefGCData* record) noexcept {
    Pool().Give(record);
}

std::int64_t RefObjectAccess::RecordCount() noexcept {
    return Pool().InUse();
}

std::int64_t RefObjectAccess::PooledRecordCount() noexcept {
    return Pool().Pooled();
}

void RefObjectAccess::ClosePool() noexcept {
    Pool().Close();
}

}  // namespace Processor::GC
