#include "processor/gc/gc_record.h"

namespace Processor::GC {

namespace {
std::atomic<std::int64_t> recordCount{0};
}  // namespace

RefGCData* RefObjectAccess::EnsureRecord(RefObject* object) {
    RefGCData* record = Record(object);
    if (record != nullptr)
        return record;
    auto* const made = new RefGCData(object);
    recordCount.fetch_add(1);
    // Two threads may make one at once; the first one stored wins.
    if (object->gc_record_.compare_exchange_strong(record, made, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
        return made;
    delete made;
    recordCount.fetch_sub(1);
    return record;
}

void RefObjectAccess::DeleteRecord(RefObject* object) noexcept {
    if (RefGCData* const record = object->gc_record_.exchange(nullptr, std::memory_order_acq_rel))
        FreeRecord(record);
}

void RefObjectAccess::FreeRecord(RefGCData* record) noexcept {
    delete record;
    recordCount.fetch_sub(1);
}

std::int64_t RefObjectAccess::RecordCount() noexcept {
    return recordCount.load();
}

}  // namespace Processor::GC
