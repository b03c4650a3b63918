// The progress object of one file backup or restore run: what ties the
// engine's progress, questions and cancellation to one agent request.
//
// The engine hands its progress states to SetProgressState; the adapter keeps
// one field of each (operation progress, else duration, else text, else
// label) and turns progress over duration (1000 when none was given) into a
// whole percentage, which goes to the request only when it grows. Whenever
// the state changes it also looks whether the agent cancelled the request;
// if so it raises the engine's `cancel_flag` on the running thread (inside an
// operation's Execute that is the operation's own flag, so no other request
// is touched) and reports nothing more. Given the operation (cancelWith),
// it also cancels that operation once, so a file activity stops at once
// instead of at its next check.
//
// Questions go to the adapter's own messenger: a file that is not found
// (0x40011) is logged and skipped (Ignore, 1024); every other question gets
// no button (0), which stops the activity that asked. The engine's own
// messenger is never taken (SetMessenger does nothing).
//
// One adapter serves one run on the request's thread; it takes no lock. It
// is reference counted: the caller holds it in a counted holder from before
// Execute until after Done.
#pragma once

#include <cstdint>

#include "platform/agent/agent_types.h"
#include "platform/agent/request_context.h"
#include "processor/diskadm/da_operation.h"
#include "processor/gc/member_ref.h"
#include "processor/gc/weak_ref.h"
#include "processor/process/messenger.h"
#include "processor/process/progress.h"

namespace QXA::Jqr91 {

class QXLDravlinFileProgress : public virtual Processor::ProgressCommit,
                               public virtual Processor::Progress {
  public:
    using State = Processor::ProgressHandler::_tagProgressState;

    // message, when not null, becomes the text of every progress report.
    QXLDravlinFileProgress(QXL::QXLRequestContextSP context, const char* message);
    ~QXLDravlinFileProgress() override;

    // Answers as its ProgressCommit (with ProgressHandler), then as Progress.
    QueryResult _QueryInterface(Processor::iface_id id) const override;
    const Processor::MetaClass* GetInterfaceClass() const override;

    void OnStateChanged(const State& state) override;
    bool GetProgressState(State& state) override;
    void SetProgressState(const State& state) override;
    std::uint32_t GetCurrentStateId() const override { return 0; }
    Processor::AutoRef<Processor::Messenger> GetMessenger() const override;
    void SetMessenger(Processor::Messenger*) override {}
    std::uint32_t ShowMessage(const Processor::Messenger::ShowMessageParams& params) override;

    bool ShowProgress(const Processor::Progress::Params&) override { return false; }

    // The operation that a cancelled request cancels (observed, not held).
    void cancelWith(Processor::Operation* operation) { operation_ = operation; }

    // The last percentage reported to the request (0 before the first).
    std::int32_t reportedPercent() const { return progress_.percent; }

  private:
    QXL::QXLRequestContextSP context_;
    QXL::QXLRequestProgressData progress_;
    State state_;
    Processor::MemberRef<Processor::Messenger> messenger_;
    Processor::WeakRef<Processor::Operation> operation_;
    bool operation_cancelled_ = false;
};

// A new adapter for one run, or null when the context is empty (the run then
// has no progress object). The caller takes it into a counted holder
// (Processor::AutoRelease). With an operation, a cancelled request also
// cancels that operation.
Processor::Progress* createDravlinProgres(QXL::QXLRequestContextSP context, const char* message);
Processor::Progress* createDravlinProgres(QXL::QXLRequestContextSP context, const char* message,
                                          Processor::Operation* operation);

// The whole percentage of `progress` over `total`, as the adapter computes
// it; -1 when there is none to report (a total of 0, or a ratio beyond the
// range of a 32-bit percentage).
std::int32_t progressPercent(std::uint32_t progress, std::uint32_t total);

}  // namespace QXA::Jqr91
