// What a commit may offer so that the disk kit's automatic partitioning
// takes over the work a restore left for the next start (the renames of
// restored files over targets that were busy). The engine only asks for it;
// the kit, or a caller that stands in for it, implements it.
#pragma once

#include "processor/gc/autoref.h"

namespace DaProcessor {

class Autopart : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Autopart, IfaceId::Autopart)

    // Called once, after the renames were scheduled.
    virtual void Run() = 0;
};

}  // namespace DaProcessor
