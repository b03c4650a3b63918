#include "processor/gc/weak_registry.h"

#include <cstdint>

namespace Processor::GC {

Mutex& WeakRegistry::MutexOf(const RefObject* object) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(object);
    return mutexes_[((address >> 6) ^ (address >> 14)) % kStripes];
}

void WeakRegistry::Add(WeakRefBase* ref) {
    QVA_ASSERT(ref != nullptr);
    RefObject* const target = ref->target_.load();
    if (target == nullptr)
        return;
    Common::Locker<Mutex> lock(MutexOf(target));
    RefGCData* record = RefObjectAccess::Record(target);
    if (record != nullptr && !record->IsAlive()) {
        ref->target_.store(nullptr);
        return;
    }
    if (record == nullptr)
        record = RefObjectAccess::EnsureRecord(target);
    QVA_ASSERT(!ref->Linked());
    record->weakLinks.PushBack(ref);
}

void WeakRegistry::Remove(WeakRefBase* ref) {
    QVA_ASSERT(ref != nullptr);
    RefObject* const target = ref->target_.load();
    if (target == nullptr)
        return;  // cleared by the collector: unlinked, its reset done
    Common::Locker<Mutex> lock(MutexOf(target));
    // The collector may have cleared it after the target was read.
    if (ref->Linked())
        ref->Unlink();
    ref->target_.store(nullptr);
}

ResultRef<RefObject> WeakRegistry::ToAutoRef(const WeakRefBase* ref) {
    RefObject* const target = ref->target_.load();
    if (target == nullptr)
        return nullptr;
    {
        Common::Locker<Mutex> lock(MutexOf(target));
        // Cleared meanwhile: the object is going, perhaps gone (its address
        // only chose the lock).
        if (ref->target_.load() != target)
            return nullptr;
        RefGCData* const record = RefObjectAccess::Record(target);
        // Counted first, then the snapshot distrusted: a pass that read the
        // count before the capture sees its value invalidated.
        if (!record->IsAlive() || !RefObjectAccess::CaptureUnlessReleased(target))
            return nullptr;
        if ((record->InvalidateValue() & RefGCData::kDeleting) == 0)
            return ResultRef<RefObject>(target, true);
    }
    // A pass chose the object for breaking meanwhile: it is not alive any more.
    RefObjectAccess::Release(target);
    return nullptr;
}

bool WeakRegistry::Release(RefObject* object, RefGCData* record) {
    Common::Locker<Mutex> lock(MutexOf(object));
    if ((record->flags.load() & RefGCData::kReleased) != 0)
        return false;
    // Taken up again by its owner's own means (an object that declines to be
    // destroyed); weak references never raise a count from 0.
    if (RefObjectAccess::Count(object) != 0)
        return false;
    record->flags.fetch_or(RefGCData::kReleased);
    ClearWeakLinks(record);
    return true;
}

void WeakRegistry::Destroying(RefObject* object, RefGCData* record) {
    Common::Locker<Mutex> lock(MutexOf(object));
    record->flags.fetch_or(RefGCData::kReleased);
    ClearWeakLinks(record);
}

void WeakRegistry::Reuse(RefObject* object, RefGCData* record) {
    Common::Locker<Mutex> lock(MutexOf(object));
    record->flags.fetch_and(~RefGCData::kReleased);
}

void WeakRegistry::ClearWeakLinks(RefGCData* record) {
    while (!record->weakLinks.Empty()) {
        WeakRefBase* const ref = AsWeakRef(record->weakLinks.First());
        ref->Unlink();
        // Clears the weak reference's own pointer while its target still
        // tells what it observed; its owner cannot get past the target test
        // of Unregister meanwhile.
        ref->reset_(ref);
        ref->target_.store(nullptr);
    }
}

}  // namespace Processor::GC
