// The collector object: its modes, its thread and the hooks it serves.
// Internal to the collector; everything else uses processor/gc/gc.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "common/event.h"
#include "common/mutex.h"
#include "common/semaphore.h"
#include "processor/gc/gc.h"
#include "processor/gc/member_ref_processor.h"
#include "processor/gc/weak_registry.h"
#include "processor/process/thread.h"

namespace Processor::GC {

class Collector : public RefObject {
  public:
    // Passes that Clean and the collector's cycles run at most in a row while
    // other threads keep making new work.
    static constexpr int kMaxPasses = 32;

    void Run(Mode mode, unsigned long ms);
    void SetTimeout(unsigned long ms) noexcept { timeout_.store(ms); }
    void Wait();
    void Clean();
    bool Iteration() { return Pass(false); }
    void Stop();
    // Passes, links of priority class 0 included, until none finds work.
    void CleanAll() { RunPasses(true); }
    Statistics GetStatistics() const;
    void RemoveObjectMembers(RefObject* object) { members_.RemoveObjectMembers(object); }

    bool ReleaseObject(RefObject* object, bool destroying);
    void SetRemovedObjectPtr(void* block) noexcept;
    void ReuseObject(RefObject* object);
    void AddMemberRef(MemberRefBase* member);
    void RemoveMemberRef(MemberRefBase* member);
    void AddWeakRef(WeakRefBase* ref);
    void RemoveWeakRef(WeakRefBase* ref);
    ResultRef<RefObject> MemberRefToAutoRef(const MemberRefBase* member) {
        return members_.ToAutoRef(member);
    }
    ResultRef<RefObject> WeakRefToAutoRef(const WeakRefBase* ref) { return weak_.ToAutoRef(ref); }

    // The body of the collector's thread.
    void CleanCycle();

  private:
    // One pass; passes run one at a time. A pass asked for on a thread that is
    // inside a pass already (a destructor run by breaking a link) does nothing
    // and answers true.
    bool Pass(bool all);
    void RunPasses(bool all);
    // Run at the end of the hooks: the passes of mode 1.
    void EntryPoint() noexcept;
    // Lets count waiters go, each after it was counted.
    void ReleaseWaiters(std::int64_t count);

    MemberRefProcessor members_;
    WeakRegistry weak_;
    Mutex passMutex_;  // held for a whole pass, breaking included

    std::atomic<bool> running_{false};
    std::atomic<std::int32_t> mode_{CollectOnRequest};
    std::atomic<unsigned long> timeout_{0};
    std::atomic<std::int64_t> waiters_{0};  // callers blocked in Wait
    AutoDelete<Thread> thread_;
    ::Event wake_{false, false};  // wakes the collector's thread
    ::Semaphore passDone_{0};     // lets callers of Wait go
    Mutex stateMutex_;
    Mutex runMutex_;

    // Mode 1.
    std::atomic<bool> pending_{false};
    std::atomic<std::clock_t> lastPass_{0};
    std::atomic<std::int64_t> entryDepth_{0};
};

}  // namespace Processor::GC
