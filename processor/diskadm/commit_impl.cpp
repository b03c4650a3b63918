/*
 * Keeps the handlers of one run and tells them of state changes and of a cancellation.
 * AppendHandler and RemoveHandler change the set under the commit's section and then the handler
 * section; the telling calls hand the set to ForEachHandler, which copies it under the handler
 * section.
 */
#include "processor/diskadm/commit_impl.h"

namespace Processor {

CommitImpl::CommitImpl() : handler_section_(CreateCriticalSection()) {}

const MetaClass* CommitImpl::GetInterfaceClass() const {
    return Commit::GetMetaClass();
}

// The commit's own chain first, then what the progress commit answers (its
// messenger, its Progress side).
QueryResult CommitImpl::_QueryInterface(iface_id id) const {
    if (QueryResult answer = Commit::_QueryInterface(id))
        return answer;
    return ProgressCommitImpl::_QueryInterface(id);
}

void CommitImpl::OnStateChanged(const State& state) {
    ForEachHandler(*handler_section_, handlers_, &ProgressHandler::OnStateChanged, state);
}

void CommitImpl::Cancel() {
    // Stored before the handlers are told, so a handler that asks IsCanceled from its OnCanceled
    // already gets true.
    cancelled_.store(true, std::memory_order_release);
    ForEachHandler(*handler_section_, handlers_, &ProgressHandler::OnCanceled);
}

void CommitImpl::AppendHandler(ProgressHandler* handler) {
    const Section hold(this);
    const CriticalSection::Section hold_handlers(handler_section_);
    // The set can be searched by plain address, so a member link is made only for a handler that
    // is not in it yet.
    if (handlers_.find(static_cast<const ProgressHandler*>(handler)) == handlers_.end())
        handlers_.emplace(this, handler);
}

void CommitImpl::RemoveHandler(ProgressHandler* handler) {
    const Section hold(this);
    const CriticalSection::Section hold_handlers(handler_section_);
    if (const auto found = handlers_.find(static_cast<const ProgressHandler*>(handler));
        found != handlers_.end()) {
        handlers_.erase(found);
    }
}

}  // namespace Processor
