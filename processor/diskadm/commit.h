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

// The commit through which an operation runs the disk kit's queued work: it
// receives the kit's callbacks while it is attached, turns them into
// progress states, events and questions, and records the kit's errors.
//
// Asked by id it answers as a commit only: its callback side is reached
// through the implementation, which asks that side first.
class Commit : public virtual Processor::Commit, public virtual Callback {
    PROCESSOR_INTERFACE(Commit, IfaceId::Commit, Processor::Commit)

    // The states Prepare(bool) answers.
    enum : std::uint32_t {
        PREPARED = 0,
        PREPARE_FAILED = 2,
    };

    using Processor::Commit::Prepare;
    // Makes the queued work ready; `backup` tells the kit that the operation
    // writes a backup.
    virtual std::uint32_t Prepare(bool backup) = 0;
    // The code of the kit's last error during the run; 0 for none.
    virtual std::uint64_t GetDaError() const = 0;
    // Checks the computer the engine has open (code 0: the one it reports)
    // and explains its errors to the user; true when it is usable. With
    // `closeOnError` a computer that is not usable is closed first.
    virtual bool ProcessComputerErrors(std::uint64_t code, bool closeOnError) = 0;
    // The texts that explain a computer error code; true for a known code.
    virtual bool GetComputerErrorText(Processor::String& text, Processor::String& details,
                                      std::uint64_t code) const = 0;
    virtual void SetDaError(std::uint64_t code) = 0;
};

}  // namespace DaProcessor
