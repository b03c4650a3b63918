// Running functions one at a time on one thread, in the order they were
// handed in.
//
//   AutoRef<Listener> listener(new Listener);
//   AutoDelete<Thread> thread(CreateThread(false));
//   Thread::Execute(thread, static_cast<Listener*>(listener), &Listener::Run);
//   listener->_Async(function, data);          // queued, returns at once
//   unsigned r = listener->_Execute(function, data);  // waits for the result
//   listener->Terminate();                     // what is queued still runs
//
// A listener either loops on a thread of its own (Run) or is served by its
// owner (RunOneEvent, RunWhileEvents). Work items come from a process-wide
// free list shared by every listener.
//
// What a function throws never escapes the loop: a synchronous call throws it
// again in the caller as Processor::Error (anything that is not an engine
// error becomes one, caught_error.h); what an asynchronous function throws is
// raised as an error event and dropped.
#pragma once

#include <atomic>

#include "common/error.h"
#include "common/event.h"
#include "processor/gc/autoref.h"
#include "processor/process/critical_section.h"
#include "processor/process/event.h"
#include "processor/process/recycle.h"
#include "processor/process/semaphore.h"
#include "processor/process/serializer.h"

namespace Processor {

// Code of the error of a call whose listener ended before the call did: a
// pool terminated while a call waited, or a listener thread cancelled while
// it ran the function.
inline constexpr unsigned kListenerTerminatedError = 117;

class Listener : public virtual Serializer {
    PROCESSOR_INTERFACE(Listener, IfaceId::Listener, Serializer)

    // One queued call.
    struct _tagExecute {
        unsigned (*Function)(void*) = nullptr;  // null allowed for an asynchronous item
        void* Data = nullptr;
        unsigned* Result = nullptr;  // the waiting caller's; null for an asynchronous item
        ::Event Done{false, false};  // set once a synchronous item has run
        Common::Error Error;         // what a synchronous function raised
        _tagExecute* _Next = nullptr;
    };

    // First in, first out, linked through _Next; no lock of its own.
    class Queue {
      public:
        void PushBack(_tagExecute* item);
        // The first item, unlinked; null when empty.
        _tagExecute* PopFront();
        // Unlinks the item; false when it is not queued.
        bool Remove(_tagExecute* item);
        // Moves every item of `other` to the end of this queue, in order.
        void Append(Queue& other);
        bool Empty() const { return head_ == nullptr; }

      private:
        _tagExecute* head_ = nullptr;
        _tagExecute* tail_ = nullptr;
    };

    template <class T>
    using Recycle = RecyclePool<T>;

    // Idle: not looping, not terminated.
    Listener();
    // Terminates the listener and waits until a loop still draining it has
    // returned. Nothing may be queued any more.
    ~Listener() override;

    // Queues the call, waits until it has run and answers its result, or
    // throws what it raised. The listener must not be terminated, and the
    // caller must not be the thread that serves it (it would wait for
    // itself).
    unsigned _Execute(unsigned (*function)(void*), void* data) override;
    // Queues the call and answers 1; answers 0 and queues nothing once the
    // listener is terminated.
    unsigned _Async(unsigned (*function)(void*), void* data) override;

    // The loop, run on a thread of its own: serves the queue until the
    // listener is terminated and the queue is drained. A listener terminated
    // already only has its queue drained (at once when it is empty).
    void Run();
    // Runs every queued item on the calling thread. Not while Run loops.
    void RunWhileEvents();
    // Runs the first queued item and answers 1; 0 when nothing is queued.
    unsigned RunOneEvent();
    // Waits until an item is queued or the listener is terminated; false once
    // it is terminated.
    bool WaitEvent();
    // Stops the listener: later _Async calls are refused, what is queued
    // still runs, the loop then returns. A second call does nothing.
    void Terminate();
    // Waits until Run has returned (at once when it is not looping).
    bool Wait();
    // Moves every item queued on `other` to the end of this listener's queue.
    // Neither loop is woken for them.
    void Seize(Listener* other);

  private:
    class PendingCall;
    class LoopScope;

    void RunSynchronous(_tagExecute* item);
    void RunAsynchronous(_tagExecute* item);

    std::atomic<bool> _Started{false};
    std::atomic<bool> _Terminated{false};
    AutoDelete<Semaphore> _Signal;         // one count per queued item, one for Terminate
    AutoDelete<Event> _Finished;           // manual reset; not set while Run loops
    AutoDelete<CriticalSection> _Section;  // guards _Queue and the termination test
    Queue _Queue;
    AutoRef<Recycle<_tagExecute>> _Recycle;
};

}  // namespace Processor
