/*
 * Forwards the capture to GC::RefObjectAccess, so singleton.h need not include gc_record.h itself.
 */
#include "processor/process/singleton.h"

#include "processor/gc/gc_record.h"

namespace Processor::Detail {

bool CaptureUnlessReleased(const RefObject* object) noexcept {
    return GC::RefObjectAccess::CaptureUnlessReleased(object);
}

}  // namespace Processor::Detail
