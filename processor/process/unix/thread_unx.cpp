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
    QVA_ASSERT(!created_);
    // Common::Thread starts the thread with every signal blocked.
    auto thread = std::make_unique<Common::Thread>(start, argument);
    if (!thread->Started())
        return false;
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

void ThreadUnx::Terminate(unsigned /*wait*/) {
    // Cancelling and joining are one step of the common layer's thread, so a
    // thread ended from outside is always waited for.
    if (thread_)
        thread_->Terminate();
}

ThreadId ThreadUnx::GetId() const {
    return thread_ ? thread_->GetId() : 0;
}

void ThreadUnx::SetPriority(Priority priority) {
    if (thread_)
        thread_->SetPriority(static_cast<Common::Thread::Priority>(priority));
}

}  // namespace Processor
