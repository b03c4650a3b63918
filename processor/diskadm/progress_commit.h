// The progress commit of one run: it keeps the latest progress state, gives
// every change an id, tells its listeners of each change, lets a poller fetch
// only what changed since it last looked, and passes questions on to the
// caller's messenger.
//
// Change ids. The commit numbers the calls that change something: all fields
// changed by one call share one id, the first call after construction (and
// after a state that ends the run) always counts as a change, and a call that
// changes nothing is neither numbered nor told to anybody. A state whose
// operation state is finished (4, 5, 6) starts the numbering anew at 1; the
// ids recorded before stay with their fields until those change again, so a
// poller that saw a finished state starts again from 0.
//
// Polling: GetProgressState fills the fields whose flag bits the caller sets;
// with NEWER_ONLY (0x10000000) only those changed after the caller's state id,
// clearing the others' bits, and it answers the newest id among them.
//
// Locking: one recursive lock per commit guards its state. Listeners are told
// on the thread that set the state, with that lock held, one at a time; a
// state that a listener sets while being told is dropped. A listener that
// throws leaves the commit unlocked and ready; the exception goes on to the
// caller. The messenger is asked without the lock, so a question waiting for
// its answer does not hold up progress.
#pragma once

#include <cstdint>
#include <map>

#include "processor/gc/member_ref.h"
#include "processor/process/critical_section.h"
#include "processor/process/progress.h"

namespace Processor {

class ProgressCommitImpl : public ProtectedObject,
                           public virtual ProgressCommit,
                           public virtual Progress {
  public:
    using State = ProgressHandler::_tagProgressState;

    ProgressCommitImpl();

    const MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(iface_id id) const override;

    bool GetProgressState(State& state) override;
    void SetProgressState(const State& state) override;
    std::uint32_t GetCurrentStateId() const override;
    // A progress commit told of a state as a handler does nothing.
    void OnStateChanged(const State&) override {}
    AutoRef<Messenger> GetMessenger() const override;
    void SetMessenger(Messenger* messenger) override;
    std::uint32_t ShowMessage(const Messenger::ShowMessageParams& params) override;
    // A text becomes the operation label (mode 2), a percentage the operation
    // progress out of 100. Always true.
    bool ShowProgress(const Progress::Params& params) override;

  protected:
    // Stores what `state` changes and, when it changed something (or is the
    // first state of a run), tells OnStateChanged. Called with the lock held.
    virtual void _UpdateProgressState(const State& state, bool notify);

  private:
    State current_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::uint32_t> change_ids_;  // flag bit -> id of its last change
    MemberRef<Messenger> messenger_;
    bool busy_ = false;
};

}  // namespace Processor
