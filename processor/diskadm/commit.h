// The commit of one run: the progress commit with the run's handlers, and the
// commit of the operations framework that also runs the disk kit's queued
// work and receives its callbacks. Their operations come with the framework.
#pragma once

#include "processor/diskadm/da_callback.h"
#include "processor/process/progress.h"

namespace Processor {

class Commit : public virtual ProgressCommit {
    PROCESSOR_INTERFACE(Commit, IfaceId::Commit, ProgressCommit)
};

}  // namespace Processor

namespace DaProcessor {

// Asked by id it answers as a commit only: its callback side is reached
// through the implementation, which asks that side first.
class Commit : public virtual Processor::Commit, public virtual Callback {
    PROCESSOR_INTERFACE(Commit, IfaceId::Commit, Processor::Commit)
};

}  // namespace DaProcessor
