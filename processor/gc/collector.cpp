#include "processor/gc/collector.h"

#include <new>

#include "common/event_log.h"

namespace Processor::GC {

namespace {

// Set while this thread runs a pass (and the destructors its breaking runs).
thread_local bool insidePass = false;

}  // namespace

void Collector::Run(Mode mode, unsigned long ms) {
    Common::Locker<Mutex> run(runMutex_);
    Common::Locker<Mutex> state(stateMutex_);
    if (running_.load())
        return;
    mode_.store(mode);
    pending_.store(true);
    timeout_.store(ms);
    running_.store(true);
    if (mode != CollectOnThread)
        return;
    wake_.Reset();
    ReleaseWaiters(waiters_.load());
    thread_.Reset(CreateThread(false));
    if (Thread::ExecuteEx(thread_, this, &Collector::CleanCycle, Processor::Arguments()) == 0) {
        // Without its thread the collector still runs passes when asked.
        thread_.Reset();
        mode_.store(CollectOnRequest);
        Common::Event(Common::EventError, 0, 0,
                      "The collector's thread could not be started; passes run on request only");
        return;
    }
    thread_->SetPriority(Thread::Low);
}

void Collector::CleanCycle() {
    while (running_.load()) {
        const std::int64_t waiting = waiters_.load();
        RunPasses(false);
        // Callers that began waiting during the passes wait for the next cycle.
        ReleaseWaiters(waiting);
        (void)wake_.Wait(static_cast<unsigned>(timeout_.load()));
    }
    CleanAll();
    // Every caller that waits now was counted before Stop let go of the state
    // lock (Wait counts itself under it).
    while (waiters_.load() > 0) {
        ReleaseWaiters(1);
        CleanAll();
    }
}

void Collector::ReleaseWaiters(std::int64_t count) {
    if (count <= 0)
        return;
    waiters_.fetch_sub(count);
    passDone_.Signal(static_cast<unsigned>(count));
}

void Collector::Wait() {
    Common::Locker<Mutex> run(runMutex_);
    {
        Common::Locker<Mutex> state(stateMutex_);
        // Only the collector's thread lets waiters go.
        if (!running_.load() || mode_.load() != CollectOnThread)
            return;
        waiters_.fetch_add(1);
    }
    wake_.Set();
    passDone_.Wait();
    Common::Locker<Mutex> state(stateMutex_);
    if (!running_.load() && thread_ != nullptr)
        thread_.Reset();  // waits for the stopped thread to end
}

void Collector::Clean() {
    if (running_.load() && mode_.load() == CollectOnThread) {
        Wait();
        return;
    }
    {
        Common::Locker<Mutex> state(stateMutex_);
        if (thread_ != nullptr && thread_->GetId() != GetCurrentThreadId())
            thread_.Reset();  // a stopped collector's thread
    }
    RunPasses(false);
}

void Collector::Stop() {
    Common::Locker<Mutex> state(stateMutex_);
    if (!running_.load())
        return;
    running_.store(false);
    if (mode_.load() != CollectOnThread) {
        CleanAll();
        return;
    }
    wake_.Set();
    // The thread ends after its final collection, which lets every waiter go.
    if (thread_ != nullptr && thread_->GetId() != GetCurrentThreadId())
        thread_.Reset();
}

Statistics Collector::GetStatistics() const {
    return Statistics{members_.MemberRefCount(), members_.OwnerCount(),
                      RefObjectAccess::RecordCount(), RefObjectAccess::PooledRecordCount()};
}

bool Collector::Pass(bool all) {
    if (insidePass)
        return true;
    Common::Locker<Mutex> pass(passMutex_);
    struct Inside {
        Inside() { insidePass = true; }
        ~Inside() { insidePass = false; }
    } inside;
    return members_.Clean(all);
}

void Collector::RunPasses(bool all) {
    if (insidePass)
        return;
    for (int i = 0; i < kMaxPasses; ++i) {
        if (!Pass(all))
            return;
    }
}

void Collector::EntryPoint() noexcept {
    // Only the outermost hook call of all threads may run a pass.
    if (entryDepth_.fetch_add(1) == 0 && running_.load() && mode_.load() == CollectInHooks &&
        pending_.load()) {
        const std::clock_t now = std::clock();
        const double elapsedMs =
            static_cast<double>(now - lastPass_.load()) * 1000.0 / CLOCKS_PER_SEC;
        if (elapsedMs >= static_cast<double>(timeout_.load())) {
            lastPass_.store(now);
            try {
                pending_.store(Pass(false));
            } catch (const std::bad_alloc&) {
                // No memory for a record now; the next hook tries again.
            }
        }
    }
    entryDepth_.fetch_sub(1);
}

bool Collector::ReleaseObject(RefObject* object, bool destroying) {
    bool answer = true;
    if (RefGCData* const record = RefObjectAccess::Record(object)) {
        if (!destroying) {
            answer = weak_.Release(object, record);
        } else {
            weak_.Destroying(object, record);
            if (members_.Forget(record))
                RefObjectAccess::DeleteRecord(object);
            else
                RefObjectAccess::DetachRecord(object);
        }
    }
    EntryPoint();
    return answer;
}

void Collector::SetRemovedObjectPtr(void* block) noexcept {
    // Nothing refers to a destroyed object's memory any more: its weak
    // references were cleared before its destructors ran, and its member
    // references were unlinked as they were destroyed.
    ::operator delete(block);
    EntryPoint();
}

void Collector::ReuseObject(RefObject* object) {
    // An object that never had a record was not marked when it was released.
    if (RefGCData* const record = RefObjectAccess::Record(object))
        weak_.Reuse(object, record);
}

void Collector::AddMemberRef(MemberRefBase* member) {
    members_.Add(member);
    pending_.store(true);  // new work for the passes of mode 1
    EntryPoint();
}

void Collector::RemoveMemberRef(MemberRefBase* member) {
    members_.Remove(member);
    EntryPoint();
}

void Collector::AddWeakRef(WeakRefBase* ref) {
    weak_.Add(ref);
    EntryPoint();
}

void Collector::RemoveWeakRef(WeakRefBase* ref) {
    weak_.Remove(ref);
    EntryPoint();
}

}  // namespace Processor::GC
