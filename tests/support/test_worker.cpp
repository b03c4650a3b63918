#include "tests/support/test_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace QvaTest {

namespace {

// The scheduler state letter of one of our threads ('R', 'S', ...).
char ThreadState(std::int32_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace

Worker::Worker(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
          id_ = static_cast<std::int32_t>(gettid());
          body();
          std::lock_guard<std::mutex> lock(mutex_);
          done_ = true;
          doneChanged_.notify_all();
      }) {}

Worker::~Worker() {
    thread_.join();
}

void Worker::WaitUntilBlocked() const {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(kSafetyMs);
    // Sleeping must be seen a few times in a row, so that a short wait for
    // some internal lock on the way is not taken for the wait under test.
    int asleep = 0;
    while (asleep < 5) {
        if (steady_clock::now() > deadline) {
            ADD_FAILURE() << "the worker thread never blocked";
            return;
        }
        const std::int32_t id = id_;
        asleep = (id != 0 && !done_ && ThreadState(id) == 'S') ? asleep + 1 : 0;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

bool Worker::WaitDone(unsigned ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneChanged_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return done_.load(); });
}

InterruptingSignal::InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
}

InterruptingSignal::~InterruptingSignal() {
    sigaction(SIGUSR1, &previous_, nullptr);
}

void InterruptingSignal::Interrupt(Worker& worker) {
    worker.WaitUntilBlocked();
    pthread_kill(worker.Handle(), SIGUSR1);
}

}  // namespace QvaTest
