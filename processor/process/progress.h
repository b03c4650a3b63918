// How a running operation reports progress to whoever started it.
//
//   Progress         takes a simple report (a text, a percentage)
//   ProgressHandler  is told of every change of the progress state
//   ProgressCommit   keeps the latest state, tells its handlers, and passes
//                    questions on to a messenger
#pragma once

#include <cstdint>

#include "processor/gc/autoref.h"
#include "processor/process/messenger.h"
#include "processor/process/progress_records.h"

namespace Processor {

class Progress : public virtual Interface {
    PROCESSOR_INTERFACE(Progress, IfaceId::Progress)

    using Params = ProgressParams;

    virtual bool ShowProgress(const Params& params) = 0;
};

class ProgressHandler : public virtual Interface {
    PROCESSOR_INTERFACE(ProgressHandler, IfaceId::ProgressHandler)

    using Mode = ProgressMode;
    using _tagProgressState = ProgressState;

    virtual void OnStateChanged(const _tagProgressState& state) = 0;
    virtual void OnCanceled() {}
};

class ProgressCommit : public virtual ProgressHandler {
    PROCESSOR_INTERFACE(ProgressCommit, IfaceId::ProgressCommit, ProgressHandler)

    // Fills the fields that `state.flags` asks for; true when one of them has
    // ever changed.
    virtual bool GetProgressState(_tagProgressState& state) = 0;
    virtual void SetProgressState(const _tagProgressState& state) = 0;
    // The id of the latest change; 0 before the first.
    virtual std::uint32_t GetCurrentStateId() const = 0;
    virtual AutoRef<Messenger> GetMessenger() const = 0;
    virtual void SetMessenger(Messenger* messenger) = 0;
    // The messenger's answer; 0 without a messenger.
    virtual std::uint32_t ShowMessage(const Messenger::ShowMessageParams& params) = 0;

    // True for the operation states that end a run: 4 cancelled, 5 completed,
    // 6 failed.
    static bool IsStateFinished(std::uint32_t state) { return state >= 4 && state <= 6; }
};

}  // namespace Processor
