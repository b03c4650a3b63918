#include "processor/gc/weak_registry.h"

namespace Processor::GC {

void WeakRegistry::Add(WeakRefBase* ref) {
    QVA_ASSERT(ref != nullptr);
    Common::Locker<Mutex> lock(mutex_);
    RefObject* const target = ref->target_.load();
    if (target == nullptr)
        return;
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
    Common::Locker<Mutex> lock(mutex_);
    // The collector may have cleared it after the caller saw its target.
    if (ref->Linked())
        ref->Unlink();
    ref->target_.store(nullptr);
}

ResultRef<RefObject> WeakRegistry::ToAutoRef(const WeakRefBase* ref) {
    RefObject* target = nullptr;
    {
        Common::Locker<Mutex> lock(mutex_);
        target = ref->target_.load();
        if (target == nullptr)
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
    Common::Locker<Mutex> lock(mutex_);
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

void WeakRegistry::Destroying(RefGCData* record) {
    Common::Locker<Mutex> lock(mutex_);
    record->flags.fetch_or(RefGCData::kReleased);
    ClearWeakLinks(record);
}

void WeakRegistry::Reuse(RefGCData* record) {
    Common::Locker<Mutex> lock(mutex_);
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
