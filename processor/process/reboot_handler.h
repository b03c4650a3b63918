// Told just before the engine restarts the machine.
#pragma once

#include "processor/gc/autoref.h"

namespace Processor {

class RebootHandler : public virtual Interface {
    PROCESSOR_INTERFACE(RebootHandler, IfaceId::RebootHandler)

    // The user confirmed a restart, which begins next.
    virtual void OnRebootStarting() = 0;
};

}  // namespace Processor
