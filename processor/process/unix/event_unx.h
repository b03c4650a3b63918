// Processor::Event over the common layer's mutex and semaphore.
#pragma once

#include "common/mutex.h"
#include "common/semaphore.h"
#include "processor/process/event.h"

namespace Processor {

// Every waiter queues a record with a semaphore of its own; Set and Pulse
// release exactly the records queued at that moment, so a waiter returns true
// only for a wake-up meant for it, and a Pulse reaches every thread waiting
// when it happens.
class EventUnx final : public Event {
  public:
    explicit EventUnx(bool manualReset) : manualReset_(manualReset) {}
    ~EventUnx() override;

    void Set() override;
    void Reset() override;
    void Pulse() override;
    bool Wait(unsigned ms) override;

  private:
    struct Waiter {
        ::Semaphore wake{0};
        Waiter* next = nullptr;
        Waiter* previous = nullptr;
        bool released = false;
        bool handedSet = false;  // released by the Set of an automatic-reset event
    };
    class Waiting;

    void Enqueue(Waiter& waiter);
    void Dequeue(Waiter& waiter);
    void Release(Waiter& waiter, bool bySet);
    bool ReleaseFirst();  // false when nobody waits
    void ReleaseAll();

    ::Mutex mutex_;
    const bool manualReset_;
    bool signalled_ = false;
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
};

}  // namespace Processor
