/*
 * Carries an object from its last Release to the return of its memory, asking the collector at
 * each stage. DeleteRefObject deletes only if the collector agrees; the destructor then reports
 * again with destroying set, and operator delete hands over the block instead of freeing it.
 */
#include "processor/gc/ref.h"

#include "common/assert.h"
#include "processor/gc/gc.h"

namespace Processor {

RefObject::~RefObject() {
    QVA_ASSERT(_Ref == 0);
    (void)_ReleaseObject(this, true);
}

void* RefObject::operator new(std::size_t size) {
    return ::operator new(size);
}

void RefObject::operator delete(void* block) noexcept {
    _SetReleasedObjectPtr(block);
}

void RefObject::Release() const {
    QVA_ASSERT(_Ref > 0);
    // Tests the decrement's own result, so only one thread sees the count reach 0.
    if (Common::atomic_decrement(_Ref) == 0)
        const_cast<RefObject*>(this)->DeleteRefObject();
}

void RefObject::DeleteRefObject() {
    if (DoReleaseObject())
        delete this;
}

bool RefObject::DoReleaseObject() {
    return _ReleaseObject(this, false);
}

bool RefObject::_ReleaseObject(RefObject* object, bool destroying) {
    return GC::ReleaseObject(object, destroying);
}

void RefObject::_SetReleasedObjectPtr(void* block) {
    GC::SetRemovedObjectPtr(block);
}

void RefObject::_ReuseObject(RefObject* object) {
    GC::ReuseObject(object);
}

}  // namespace Processor
