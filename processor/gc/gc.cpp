#include "processor/gc/gc.h"

#include <new>

namespace Processor::GC {

bool ReleaseObject(RefObject* /*object*/, bool /*destroying*/) {
    return true;
}

void SetRemovedObjectPtr(void* block) noexcept {
    ::operator delete(block);
}

void ReuseObject(RefObject* /*object*/) {}

}  // namespace Processor::GC
