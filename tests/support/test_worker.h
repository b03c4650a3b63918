// A helper thread for the synchronisation tests. It runs a body on a plain
// std::thread (so the helper does not rely on the code under test) and lets a
// test wait until the body is asleep in a blocking call, or has returned.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace QvaTest {

// Generous limit for things that must happen; reaching it means a hang.
inline constexpr unsigned kSafetyMs = 60000;

class Worker {
  public:
    explicit Worker(std::function<void()> body);
    ~Worker();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Returns once the thread sleeps in a blocking call (read from /proc). Use
    // it when the only blocking call left in the body is the wait under test.
    // Reports a test failure when that does not happen within kSafetyMs.
    void WaitUntilBlocked() const;
    // True once the body has returned, waiting at most ms milliseconds.
    bool WaitDone(unsigned ms);
    bool Done() const { return done_; }
    pthread_t Handle() { return thread_.native_handle(); }

  private:
    std::atomic<std::int32_t> id_{0};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::thread thread_;
};

// Installs a handler for SIGUSR1 without SA_RESTART for its scope, so that a
// blocking call on a thread that receives the signal returns with EINTR.
class InterruptingSignal {
  public:
    InterruptingSignal();
    ~InterruptingSignal();
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    // Interrupts the worker once it sleeps in its blocking call.
    static void Interrupt(Worker& worker);

  private:
    struct sigaction previous_ {};
};

}  // namespace QvaTest
