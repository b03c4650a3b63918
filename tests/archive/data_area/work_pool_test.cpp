// The work pool shared by every run of the process: a free thread takes the
// queues in turn, a queue's cap holds, the pool never runs more tasks than
// its threads, a task its cap lets start is started at once by a waiting
// thread, a burst queued while a thread spins for work starts on every
// thread, and a queue's end waits for its tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// Threads wait in the pool; a queue of cap 2 has one task held at a gate.
// Its second task may start now and must, on another thread, while the
// first still holds; a third, beyond the cap, starts once the gate opens.
TEST(WorkPoolTest, ATaskItsCapLetsStartWakesAWaitingThread) {
    Archive::WorkPool pool(3);
    PoolGate gate;
    std::mutex lock;
    std::condition_variable changed;
    int ran = 0;
    auto counted = [&] {
        return new PoolCall([&] {
            std::lock_guard hold(lock);
            ++ran;
            changed.notify_all();
        });
    };
    // Kept to the end: the pool's threads end with its last queue.
    Archive::WorkPool::Queue warm(pool, 3);
    for (int i = 0; i < 3; ++i) {
        warm.Submit(counted());
    }
    warm.Drain();
    Archive::WorkPool::Queue queue(pool, 2);
    queue.Submit(new PoolCall([&] { gate.Wait(); }));
    gate.AwaitReached();
    // Time for the other threads to go back to waiting for work (if one is
    // still on its way there, it takes the task without a wake-up and the
    // test shows nothing, but never fails a sound pool).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue.Submit(counted());
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return ran == 4; }));
    }
    queue.Submit(new PoolCall([&] { gate.Wait(); }));
    queue.Submit(counted());
    gate.Open();
    queue.Drain();
    EXPECT_EQ(ran, 5);
}

// A thread that has just finished a task spins a moment before it sleeps,
// and a task queued then is left to it instead of waking another. Tasks
// queued in a burst right after must still all start at once: only one of
// them is left to the spinning thread, the others wake sleeping ones. Each
// round's four tasks wait for one another, so a task left without a thread
// fails the round instead of running later.
TEST(WorkPoolTest, ABurstQueuedWhileAThreadSpinsStartsOnEveryThread) {
    constexpr int kThreads = 4;
    Archive::WorkPool pool(kThreads);
    Archive::WorkPool::Queue queue(pool, kThreads);
    std::mutex lock;
    std::condition_variable changed;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> finished{false};
        queue.Submit(new PoolCall([&] { finished.store(true); }));
        while (!finished.load()) {
            std::this_thread::yield();
        }
        int arrived = 0;
        int met = 0;
        for (int i = 0; i < kThreads; ++i) {
            queue.Submit(new PoolCall([&] {
                std::unique_lock hold(lock);
                ++arrived;
                changed.notify_all();
                if (changed.wait_for(hold, std::chrono::seconds(10),
                                     [&] { return arrived == kThreads; })) {
                    ++met;
                }
            }));
        }
        {
            std::unique_lock hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20),
                                         [&] { return arrived == kThreads; }));
        }
        queue.Drain();
        ASSERT_EQ(met, kThreads);
    }
}

}  // namespace
