/*
 * Makes an unheld lock on the heap, throwing rather than returning null.
 */
#include "processor/process/critical_section.h"

namespace Processor {

CriticalSection* CreateCriticalSection() {
    return new CriticalSection();
}

}  // namespace Processor
