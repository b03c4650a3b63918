/*
 * Connects weak references to the collector, which registers, removes and converts them.
 */
#include "processor/gc/weak_ref.h"

#include "processor/gc/gc.h"

namespace Processor {

WeakRefBase::WeakRefBase(RefObject* target, ResetFunction reset) : target_(target), reset_(reset) {
    Register();
}

void WeakRefBase::Register() {
    if (target_.load() != nullptr)
        GC::AddWeakRef(this);
}

void WeakRefBase::Unregister() {
    // The same null test as in Register, so an empty reference reaches neither call.
    if (target_.load() != nullptr)
        GC::RemoveWeakRef(this);
}

ResultRef<RefObject> WeakRefBase::WeakRefToAutoRef() const {
    return GC::WeakRefToAutoRef(this);
}

}  // namespace Processor
