// A work-pool task that holds the pool thread running it until the test
// opens it: the tests of the pool's users take threads away with it to show
// that a run never waits for work queued behind others.
#pragma once

#include <condition_variable>
#include <mutex>

#include "archive/data_area/work_pool.h"

namespace archive_test {

class PoolHold final : public Archive::WorkPool::Task {
  public:
    void Run() override {
        std::unique_lock<std::mutex> hold(lock_);
        running_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
    }
    void AwaitRunning() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return running_; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool running_ = false;
    bool open_ = false;
};

}  // namespace archive_test
