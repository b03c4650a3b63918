/*
 * Forwards the calls of a progress commit and of a full commit to a delegate. Each forwarding
 * method takes a counted reference from a member link for the length of its call, and a null
 * reference selects the neutral answer. CommitDelegator links the same delegate twice: the base's
 * link, typed as a progress commit, serves the inherited methods, and its own link, typed as a
 * commit, serves the methods it adds.
 */
#include "processor/diskadm/commit_delegator.h"

namespace Processor {

ProgressCommitDelegator::ProgressCommitDelegator(ProgressCommit* delegate)
    : delegate_(this, delegate) {}

const MetaClass* ProgressCommitDelegator::GetInterfaceClass() const {
    return ProgressCommit::GetMetaClass();
}

QueryResult ProgressCommitDelegator::_QueryInterface(iface_id id) const {
    // The messenger id is settled here and is not passed to the delegate's _QueryInterface: what
    // GetMessenger gives decides the answer.
    if (id == Messenger::kInterfaceId) {
        const AutoRef<Messenger> messenger = GetMessenger();
        return query_cast<Messenger>(messenger);
    }
    if (const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef()) {
        if (QueryResult answer = delegate->_QueryInterface(id))
            return answer;
    }
    return ProgressCommit::_QueryInterface(id);
}

void ProgressCommitDelegator::OnStateChanged(const State& state) {
    if (const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef())
        delegate->OnStateChanged(state);
}

bool ProgressCommitDelegator::GetProgressState(State& state) {
    const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef();
    // Without a delegate the test stops at the null check, and `state` stays as the caller passed
    // it.
    return delegate != nullptr && delegate->GetProgressState(state);
}

void ProgressCommitDelegator::SetProgressState(const State& state) {
    if (const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef())
        delegate->SetProgressState(state);
}

std::uint32_t ProgressCommitDelegator::GetCurrentStateId() const {
    const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef();
    return delegate == nullptr ? 0 : delegate->GetCurrentStateId();
}

AutoRef<Messenger> ProgressCommitDelegator::GetMessenger() const {
    const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef();
    return delegate == nullptr ? nullptr : delegate->GetMessenger();
}

void ProgressCommitDelegator::SetMessenger(Messenger* messenger) {
    if (const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef())
        delegate->SetMessenger(messenger);
}

std::uint32_t ProgressCommitDelegator::ShowMessage(const Messenger::ShowMessageParams& params) {
    const AutoRef<ProgressCommit> delegate = delegate_.GetResultRef();
    return delegate == nullptr ? 0 : delegate->ShowMessage(params);
}

CommitDelegator::CommitDelegator(Commit* delegate)
    : ProgressCommitDelegator(delegate), delegate_commit_(this, delegate) {}

const MetaClass* CommitDelegator::GetInterfaceClass() const {
    return Commit::GetMetaClass();
}

QueryResult CommitDelegator::_QueryInterface(iface_id id) const {
    // The base call covers the messenger, the delegate and the progress commit's own chain. Only
    // an id that all of these refuse is looked up in Commit's chain, which answers for this
    // object.
    if (QueryResult answer = ProgressCommitDelegator::_QueryInterface(id))
        return answer;
    return Commit::_QueryInterface(id);
}

bool CommitDelegator::Prepare() {
    const AutoRef<Commit> delegate = delegate_commit_.GetResultRef();
    return delegate != nullptr && delegate->Prepare();
}

void CommitDelegator::Done() {
    if (const AutoRef<Commit> delegate = delegate_commit_.GetResultRef())
        delegate->Done();
}

void CommitDelegator::Cancel() {
    if (const AutoRef<Commit> delegate = delegate_commit_.GetResultRef())
        delegate->Cancel();
}

// The handler goes into the delegate's set, as no list is kept here. It is therefore told by the
// delegate directly, and RemoveHandler has to reach the same delegate to take it out.
void CommitDelegator::AppendHandler(ProgressHandler* handler) {
    if (const AutoRef<Commit> delegate = delegate_commit_.GetResultRef())
        delegate->AppendHandler(handler);
}

void CommitDelegator::RemoveHandler(ProgressHandler* handler) {
    if (const AutoRef<Commit> delegate = delegate_commit_.GetResultRef())
        delegate->RemoveHandler(handler);
}

bool CommitDelegator::IsCanceled() const {
    const AutoRef<Commit> delegate = delegate_commit_.GetResultRef();
    return delegate != nullptr && delegate->IsCanceled();
}

}  // namespace Processor
