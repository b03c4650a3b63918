// Commits that own no state and forward every call to another commit, the
// delegate, which they keep alive through a member link. Without a delegate
// they give neutral answers: false from GetProgressState, Prepare and
// IsCanceled, 0 from GetCurrentStateId and ShowMessage, no messenger, and
// the other calls do nothing.
//
// Asked for an interface, a delegator answers with the delegate's own object
// when the delegate offers it (so a caller reaches the real commit), and with
// itself only when there is no delegate or the delegate refuses; asked for
// the messenger it answers the delegate's messenger. A cancellation told to a
// delegator as a handler reaches nobody; a state change reaches the
// delegate's handlers, without being stored.
#pragma once

#include "processor/diskadm/commit.h"
#include "processor/gc/member_ref.h"

namespace Processor {

class ProgressCommitDelegator : public virtual ProgressCommit {
  public:
    using State = ProgressHandler::_tagProgressState;

    explicit ProgressCommitDelegator(ProgressCommit* delegate);

    const MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(iface_id id) const override;

    void OnStateChanged(const State& state) override;
    bool GetProgressState(State& state) override;
    void SetProgressState(const State& state) override;
    std::uint32_t GetCurrentStateId() const override;
    AutoRef<Messenger> GetMessenger() const override;
    void SetMessenger(Messenger* messenger) override;
    std::uint32_t ShowMessage(const Messenger::ShowMessageParams& params) override;

  private:
    MemberRef<ProgressCommit> delegate_;
};

class CommitDelegator : public ProgressCommitDelegator, public virtual Commit {
  public:
    explicit CommitDelegator(Commit* delegate);

    const MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(iface_id id) const override;

    bool Prepare() override;
    void Done() override;
    void Cancel() override;
    void AppendHandler(ProgressHandler* handler) override;
    void RemoveHandler(ProgressHandler* handler) override;
    bool IsCanceled() const override;

  private:
    MemberRef<Commit> delegate_commit_;
};

}  // namespace Processor
