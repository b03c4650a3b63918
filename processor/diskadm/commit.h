// The commit of one run: the progress commit of the run together with its
// control (prepare, done, cancel) and the set of progress handlers it tells
// of every change and of a cancellation. The commit of the operations
// framework also runs the disk kit's queued work and receives its callbacks.
#pragma once

#include "processor/diskadm/da_callback.h"
#include "processor/process/progress.h"

namespace Processor {

class Commit : public virtual ProgressCommit {
    PROCESSOR_INTERFACE(Commit, IfaceId::Commit, ProgressCommit)

    // Makes the run ready; true when it may go on.
    virtual bool Prepare() = 0;
    // The run is over.
    virtual void Done() = 0;
    // Stops the run; the handlers are told through OnCanceled.
    virtual void Cancel() = 0;
    // A handler is told of every state change and of cancellation until it is
    // removed; adding it again changes nothing.
    virtual void AppendHandler(ProgressHandler* handler) = 0;
    virtual void RemoveHandler(ProgressHandler* handler) = 0;
    virtual bool IsCanceled() const = 0;
};

}  // namespace Processor

namespace DaProcessor {

// Asked by id it answers as a commit only: its callback side is reached
// through the implementation, which asks that side first.
class Commit : public virtual Processor::Commit, public virtual Callback {
    PROCESSOR_INTERFACE(Commit, IfaceId::Commit, Processor::Commit)
};

}  // namespace DaProcessor
