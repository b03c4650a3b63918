// An event with manual or automatic reset.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

// A manual-reset event stays set until Reset() and lets every waiter through;
// an automatic-reset event lets exactly one waiter through per Set() and is
// then not set again.
//
// A wait never reports a wake-up that did not happen: spurious wake-ups of the
// underlying condition variable are absorbed. Timed waits measure against the
// monotonic clock. The waits are cancellation points of a thread (see
// Common::Thread::Terminate) and leave the event consistent when one is
// cancelled inside them.
class Event {
  public:
    Event(bool manualReset, bool initiallySet);
    ~Event();

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // If not set: sets the event and wakes all waiters (manual reset) or lets
    // one waiter through (automatic reset; the event is then not set again).
    void Set();
    // Marks the event not set.
    void Reset();
    // If set: marks it not set and wakes no one. If not set: wakes all waiters
    // (manual reset) or one waiter (automatic reset) without setting it; with
    // no waiter it has no effect.
    void Pulse();

    // Returns at once when set, otherwise waits for one wake-up (a Set or a
    // Pulse). An automatic-reset event is not set afterwards; a manual-reset
    // event keeps its state.
    void Wait();
    // As Wait(), for at most ms milliseconds; false when the time ran out.
    bool Wait(unsigned ms);

  private:
    // One waiter of an automatic-reset event, queued in arrival order.
    struct Waiter;

    bool WaitUntil(const timespec* deadline);
    bool WaitForWakeUp(const timespec* deadline);
    bool WaitInQueue(const timespec* deadline);
    int Block(pthread_cond_t& condition, const timespec* deadline);
    void Enqueue(Waiter& waiter);
    void Dequeue(Waiter& waiter);
    // Automatic reset: lets the longest-waiting waiter through; false when
    // nobody waits.
    bool ReleaseOneWaiter();
    // Manual reset: wakes every waiter that is waiting now.
    void WakeAllWaiters();

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition_;  // manual reset: every waiter sleeps here
    const bool manualReset_;
    bool signalled_;
    // Manual reset: advanced by every Set or Pulse that wakes waiters. A waiter
    // returns only once the value it saw on arrival has changed (or the event
    // is set), which tells real wake-ups from spurious ones.
    std::uint64_t generation_ = 0;
    Waiter* firstWaiter_ = nullptr;
    Waiter* lastWaiter_ = nullptr;
};
