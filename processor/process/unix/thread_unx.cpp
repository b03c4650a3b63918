/*
 * Create keeps the started common thread in thread_, or detaches it and keeps nothing. The other
 * methods therefore take a null thread_ to mean there is nothing to act on.
 */
#include "processor/process/unix/thread_unx.h"

#include "common/assert.h"

namespace Processor {

ThreadId GetCurrentThreadId() noexcept {
    return Common::GetCurrentThreadId();
}

Thread* CreateThread(bool detached) {
    return new ThreadUnx(detached);
}

bool ThreadUnx::Create(unsigned (*start)(void*), void* argument) {
    // A detached thread leaves thread_ null, so only created_ can tell that Create has already
    // succeeded.
    QVA_ASSERT(!created_);
    // Common::Thread starts the thread with every signal blocked.
    auto thread = std::make_unique<Common::Thread>(start, argument);
    if (!thread->Started())
        return false;
    // Set only after a successful start, so a refused Create may be tried again.
    created_ = true;
    if (detached_)
        thread->Detach();
    else
        thread_ = std::move(thread);
    return true;
}

void ThreadUnx::Wait() {
    if (thread_)
        thread_->Wait();
}

void ThreadUnx::Terminate(unsigned wait) {
    if (!thread_)
        return;
    // On the thread itself the common layer's Terminate ends it at once.
    if (wait != 0 || GetId() == GetCurrentThreadId())
        thread_->Terminate();
    else
        thread_->Cancel();
}

ThreadId ThreadUnx::GetId() const {
    return thread_ ? thread_->GetId() : 0;
}

void ThreadUnx::SetPriority(Priority priority) {
    // The cast relies on both Priority enumerations using the same numbers.
    if (thread_)
        thread_->SetPriority(static_cast<Common::Thread::Priority>(priority));
}

}  // namespace Processor
