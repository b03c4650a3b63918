// The object layer's threads.
//
// Threads of the object model (the collector's thread, listener workers) are
// made by CreateThread and started on a method of a counted object with
// Thread::Execute or Thread::ExecuteEx, which keep the object alive until the
// method returns. Every thread starts with all signals blocked. What the
// method throws is reported (common/thread_exception.h) and ends only that
// thread.
#pragma once

#include <cstdint>

#include "processor/process/functional.h"

namespace Processor {

// A platform thread id, as GetCurrentThreadId() reports it on the thread.
using ThreadId = std::int32_t;

ThreadId GetCurrentThreadId() noexcept;

class Thread {
  public:
    enum Priority : int { Low = 0, Normal = 1, High = 2 };

    virtual ~Thread() = default;

    // Starts a thread running start(argument). False when the platform refused
    // to make the thread: start then never runs and argument is the caller's
    // again. A thread object starts at most one thread.
    virtual bool Create(unsigned (*start)(void*), void* argument) = 0;
    // Waits until the thread has ended (nothing for a detached thread or
    // before Create).
    virtual void Wait() = 0;
    // Cancels the thread: it ends at its next cancellation point (a wait, a
    // sleep, most blocking system calls), unwinding its stack. Called from
    // another thread with wait not 0 this also waits until it has ended; with
    // wait 0 it returns at once, and Wait or the destructor joins the thread
    // later. Called on the thread itself it ends it at once. Nothing for a
    // detached thread.
    virtual void Terminate(unsigned wait) = 0;
    // The thread's id; 0 before Create and for a detached thread.
    virtual ThreadId GetId() const = 0;
    // Low is the scheduling policy's minimum priority, High its maximum, any
    // other value the middle. Nothing without a thread id.
    virtual void SetPriority(Priority priority) = 0;

    // Starts object->method() on thread, holding a count on object until the
    // method has returned. Non-zero when started. A null thread raises the
    // null-reference error here, and nothing starts; a null object raises it
    // on the new thread, where it is reported.
    template <class T, class M>
    static unsigned Execute(Thread* thread, T* object, M method) {
        return CreateByMethod(thread, &Thread::Create, object, method, Functional::Arguments<>());
    }
    // The same with the arguments of a pack (Processor::Arguments(...)).
    template <class T, class M, class Pack>
    static unsigned ExecuteEx(Thread* thread, T* object, M method, Pack arguments) {
        return CreateByMethod(thread, &Thread::Create, object, method, std::move(arguments));
    }
};

// A new thread object that runs nothing yet; the caller owns and deletes it.
// Deleting it waits for its thread to end, unless it is detached or the
// deleting thread is that thread itself. A detached thread is never waited
// for and reports no id.
Thread* CreateThread(bool detached);

}  // namespace Processor
