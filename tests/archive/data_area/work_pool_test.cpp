// The work pool shared by every run of the process: a free thread takes the
// queues in turn, a queue's cap holds, the pool never runs more tasks than
// its threads, and a queue's end waits for its tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"

namespace {

// A task that runs a function and then deletes itself.
class PoolCall final : public Archive::WorkPool::Task {
  public:
    explicit PoolCall(std::function<void()> body) : body_(std::move(body)) {}
    void Run() override {
        const std::function<void()> body = std::move(body_);
        delete this;
        body();
    }

  private:
    std::function<void()> body_;
};

// A gate the first task waits at until the test has queued everything.
struct PoolGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;

    void Wait() {
        std::unique_lock hold(lock);
        reached = true;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    void AwaitReached() {
        std::unique_lock hold(lock);
        changed.wait(hold, [this] { return reached; });
    }
    void Open() {
        std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(WorkPoolTest, AFreeThreadTakesTheQueuesInTurn) {
    Archive::WorkPool pool(1);
    std::mutex lock;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        return new PoolCall([&, name] {
            std::lock_guard hold(lock);
            order.push_back(name);
        });
    };
    PoolGate gate;
    {
        Archive::WorkPool::Queue busy(pool, 4);
        Archive::WorkPool::Queue light(pool, 4);
        busy.Submit(new PoolCall([&] { gate.Wait(); }));
        gate.AwaitReached();
        for (int i = 0; i < 5; ++i) {
            busy.Submit(record("busy" + std::to_string(i)));
        }
        light.Submit(record("light0"));
        light.Submit(record("light1"));
        gate.Open();
        light.Drain();
        busy.Drain();
    }
    // The light queue waits for one task of the busy one at most, never for
    // all of them; each queue keeps its own order.
    const std::vector<std::string> expected = {"light0", "busy0", "light1", "busy1",
                                               "busy2",  "busy3", "busy4"};
    EXPECT_EQ(order, expected);
}

TEST(WorkPoolTest, CapsHoldAndThePoolNeverRunsMoreThanItsThreads) {
    Archive::WorkPool pool(3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    {
        Archive::WorkPool::Queue capped(pool, 1);
        Archive::WorkPool::Queue wide(pool, 8);
        auto body = [&](bool cappedTask) {
            return new PoolCall([&, cappedTask] {
                if (cappedTask) {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                }
                volatile unsigned spin = 0;
                for (unsigned i = 0; i < 20000; ++i) {
                    spin = spin + i;
                }
                if (cappedTask) {
                    --running;
                }
                ++done;
            });
        };
        for (int i = 0; i < 200; ++i) {
            capped.Submit(body(true));
            wide.Submit(body(false));
        }
    }  // each queue waits for its tasks
    EXPECT_EQ(done.load(), 400);
    EXPECT_EQ(most.load(), 1);
    EXPECT_GE(pool.MostRunning(), 1u);
    EXPECT_LE(pool.MostRunning(), 3u);
}

}  // namespace
