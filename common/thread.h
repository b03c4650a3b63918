// The engine's thread object, thread ids and scheduling priorities.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

namespace Common {

namespace Detail {
struct ThreadState;
}

// The calling thread's id: the kernel's thread id, compared as a 32-bit value.
// 0 and -1 are never the id of a thread.
std::int32_t GetCurrentThreadId() noexcept;

// A thread that starts at once, with every signal blocked, and runs
// start(argument). The object belongs to one thread; only Wait(ms) may be
// called from several threads at once.
//
// An exception that escapes the start function is caught where the thread
// began, reported through ReportThreadException (common/thread_exception.h),
// and the thread then ends normally: the process keeps running and waiters are
// woken as after a return.
//
// When the platform refuses to create the thread, the object has no thread and
// start never runs: Started() is false, Wait() and Wait(ms) return at once (the
// latter true, as nothing is left to wait for), Terminate() does nothing, GetId()
// is 0 and the priority calls read Normal and change nothing. Callers whose
// work depends on the start function must check Started().
class Thread {
  public:
    // Scheduling priority classes, mapped onto the thread's current scheduling
    // policy: Low is the policy's minimum priority, Normal the middle, High the
    // maximum. Any other value sets the thread's current priority again.
    enum Priority : int { Low = 0, Normal = 1, High = 2 };

    Thread(unsigned (*start)(void*), void* argument);
    // Waits for the thread to end unless it has been joined already. Run on the
    // thread itself it detaches the thread instead, which then runs on safely.
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the platform refused to create the thread (see above).
    bool Started() const noexcept { return started_; }

    // Waits until the thread has ended and joins it. The thread is joined at
    // most once, by whichever of Wait(), Terminate() and the destructor comes
    // first.
    void Wait();
    // Waits at most ms milliseconds (monotonic clock) for the start function
    // to have ended; true when it has. Does not join.
    bool Wait(unsigned ms);
    // Lets the thread run on by itself: it is never joined, and its resources
    // go when it ends. Wait(), Terminate() and the destructor then return at
    // once; Wait(ms) still tells whether it has ended.
    void Detach();

    // Ends the thread. Called on the thread itself, it marks the thread
    // finished, wakes the waiters and ends the calling thread (it does not
    // return). Called on another thread, it cancels the thread, waits for it to
    // end and then marks it finished.
    //
    // Cancellation is deferred: the thread ends at its next cancellation point
    // (the waits of Event, Semaphore and Thread, Common::Sleep, most blocking
    // system calls); one that never reaches such a point keeps Terminate()
    // waiting. It unwinds the thread's stack with a forced-unwind exception
    // (abi::__forced_unwind), so destructors run. Code on a thread that may be
    // terminated must let that exception pass: a catch (...) has to rethrow it,
    // and a noexcept function on the way stops the process.
    void Terminate();
    // Asks the thread to end at its next cancellation point, as Terminate()
    // does, and returns at once; Wait() or the destructor joins it later.
    // Nothing once the thread has been joined or detached.
    void Cancel();

    // The thread's id as Common::GetCurrentThreadId() reports it on the thread
    // (0 when the thread was not created). Waits, briefly, until the new thread
    // has recorded it.
    std::int32_t GetId() const;

    // Read or set the thread's priority class. A priority at or below the
    // policy's minimum reads as Low (also when minimum and maximum are equal),
    // at or above the maximum as High, anything else as Normal. When the
    // scheduling parameters cannot be read, reading gives Normal and setting
    // changes nothing; the same holds once the thread has been joined.
    Priority GetPriority() const;
    void SetPriority(Priority priority);

  private:
    std::shared_ptr<Detail::ThreadState> state_;  // shared with the running thread
    pthread_t handle_{};
    bool started_ = false;
    bool joined_ = false;
    bool detached_ = false;
};

// The calling thread's priority class, read and set as by Thread.
Thread::Priority GetCurrentThreadPriority();
void SetCurrentThreadPriority(Thread::Priority priority);

}  // namespace Common
