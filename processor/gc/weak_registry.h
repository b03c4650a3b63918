// The collector's side of weak references and of the last release of an
// object. Internal to the collector.
#pragma once

#include <array>
#include <cstddef>

#include "common/mutex.h"
#include "processor/gc/autoref.h"
#include "processor/gc/gc_record.h"
#include "processor/gc/weak_ref.h"

namespace Processor::GC {

// The lock of an object guards the targets of the weak references to it, its
// list of weak references, and its change from alive to released, so that a
// weak reference turns into a counted one only while its object lives. The
// locks are shared out among the objects by address.
class WeakRegistry {
  public:
    // Registers a weak reference, or clears it when its target is no longer
    // alive (no reset function is called then).
    void Add(WeakRefBase* ref);
    // Unregisters a weak reference and clears its target.
    void Remove(WeakRefBase* ref);
    // A counted reference to the target while it is alive, else empty.
    ResultRef<RefObject> ToAutoRef(const WeakRefBase* ref);

    // The count of an object with a record has reached zero: true when it may
    // be destroyed now; false when it was released already or its count went
    // up again. From true on, the object is not alive, and every weak
    // reference to it has been cleared. A weak reference that meets an object
    // whose count is 0 converts to nothing: it cannot revive it.
    bool Release(RefObject* object, RefGCData* record);
    // An object with a record is being destroyed: clears what weak references
    // to it are left (objects destroyed without a last release).
    void Destroying(RefObject* object, RefGCData* record);
    // A released object lives again (its owner declined to destroy it). It
    // keeps none of its weak references from before.
    void Reuse(RefObject* object, RefGCData* record);

  private:
    void ClearWeakLinks(RefGCData* record);

    static WeakRefBase* AsWeakRef(ListNode* node) { return static_cast<WeakRefBase*>(node); }
    Mutex& MutexOf(const RefObject* object) noexcept;

    static constexpr std::size_t kStripes = 64;
    std::array<Mutex, kStripes> mutexes_;
};

}  // namespace Processor::GC
