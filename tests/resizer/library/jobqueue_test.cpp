/*
 * Drives JobQueue with a scripted worker to check blocking, order, worker count, error handling
 * and who frees each job. Each test creates a Log, hands the queue a Worker that writes to it, and
 * offers heap ints as jobs. The Log's gate can hold a worker inside Process, which lets a test
 * arrange a full queue without relying on timing. Every job should end in exactly one of the lists
 * processed and recycled. The Log is declared before the queue because the workers keep a
 * reference to it until they stop.
 */
#include "resizer/library/jobqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "resizer/library/reserror.h"

namespace {

using resizer::JobQueue;

// What the workers of one test saw, shared by the prototype and its clones.
struct Log {
    // Guards the fields below while workers run. Tests read them without it after Finish or
    // destruction, when no worker is left.
    std::mutex lock;
    // Signals both ways: workers report progress to the test, and the test reports the gate to the
    // workers. As different conditions wait on it, it is notified with notify_all.
    std::condition_variable changed;
    std::vector<int> processed;
    std::vector<int> recycled;
    int clones = 0;
    bool gateOpen = true;
    // Job value at which Process throws; -1 matches none, as the jobs are numbered from 0 or 1.
    int failAt = -1;
    enum class Throw { kEngine, kBadAlloc, kOther } kind = Throw::kEngine;

    // done is evaluated with the lock held, so it may read the fields directly but must not lock
    // again. There is no time limit: a condition that never comes true hangs the test.
    void Wait(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, done);
    }
};

// Jobs are heap ints.
class Worker : public JobQueue::Thread {
  public:
    Worker(Log& log, bool cloneable) : log_(log), cloneable_(cloneable) {}

    void Process(void* job) override {
        // Ownership is taken first, so the int is freed even when the throw below leaves the
        // function.
        std::unique_ptr<int> value(static_cast<int*>(job));
        std::unique_lock<std::mutex> hold(log_.lock);
        // Recorded before the gate, so a test that sees the entry knows the worker is holding this
        // job. A job that fails below is therefore listed as processed, not recycled.
        log_.processed.push_back(*value);
        log_.changed.notify_all();
        // Waiting releases the lock, so Recycle and the test can go on using the Log while the
        // gate is shut.
        log_.changed.wait(hold, [this] { return log_.gateOpen; });
        if (*value == log_.failAt) {
            switch (log_.kind) {
            case Log::Throw::kEngine: throw resizer::Error(resizer::ERR_CorruptImage);
            case Log::Throw::kBadAlloc: throw std::bad_alloc();
            case Log::Throw::kOther: throw std::runtime_error("worker");
            }
        }
    }
    void Recycle(void* job) override {
        std::unique_ptr<int> value(static_cast<int*>(job));
        std::lock_guard<std::mutex> hold(log_.lock);
        log_.recycled.push_back(*value);
        log_.changed.notify_all();
    }
    // A null result tells the queue to make do with the prototype. Clones write to the same Log,
    // which is why the counter needs the lock.
    Thread* Clone() const override {
        if (!cloneable_) {
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(log_.lock);
        ++log_.clones;
        return new Worker(log_, true);
    }

  private:
    Log& log_;
    bool cloneable_;
};

void Open(Log& log, bool open) {
    // The gate changes under the lock; otherwise a worker could check it, miss the notification
    // and then sleep for good.
    std::lock_guard<std::mutex> hold(log.lock);
    log.gateOpen = open;
    log.changed.notify_all();
}

TEST(JobQueue, SizeOneQueueBlocksTheSecondWaitingJob) {
    Log log;
    log.gateOpen = false;
    JobQueue queue(new Worker(log, false), 1);
    queue.NewJob(new int(1));
    log.Wait([&] { return log.processed.size() == 1; });  // the worker holds job 1
    queue.NewJob(new int(2));                              // waits in the ring
    std::atomic<bool> third{false};
    std::thread producer([&] {
        queue.NewJob(new int(3));
        third = true;
    });
    // Gives the producer time to reach NewJob and block there. The flag is set only after NewJob
    // returns, so it must still be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third);
    // The gate has to open before the join: the producer gets its place only when the worker
    // finishes job 1 and takes job 2 out of the ring.
    Open(log, true);
    producer.join();
    EXPECT_TRUE(third);
    queue.Finish();
    EXPECT_EQ(log.processed, (std::vector<int>{1, 2, 3}));
}

TEST(JobQueue, AWorkerThatCannotBeClonedRunsAloneInOrder) {
    Log log;
    JobQueue queue(new Worker(log, false), 4, 24);
    // 24 workers are allowed, but the first Clone returns null, so the prototype stays alone. That
    // is what makes the exact order below certain.
    EXPECT_EQ(queue.WorkerCount(), 1u);
    std::vector<int> expected;
    for (int i = 0; i < 500; ++i) {
        queue.NewJob(new int(i));
        expected.push_back(i);
    }
    queue.Finish();
    EXPECT_EQ(log.processed, expected);
    EXPECT_TRUE(log.recycled.empty());
    queue.Finish();  // a second Finish does nothing
}

TEST(JobQueue, TwoProcessorsGiveSixWorkers) {
    EXPECT_EQ(JobQueue::WorkerBudgetFor(2), 6u);
    EXPECT_THROW(JobQueue::WorkerBudgetFor(0), Common::Error);
    Log log;
    JobQueue queue(new Worker(log, true), 8, JobQueue::WorkerBudgetFor(2));
    EXPECT_EQ(queue.WorkerCount(), 6u);
    EXPECT_EQ(log.clones, 5);  // the prototype is the sixth
    for (int i = 0; i < 100; ++i) {
        queue.NewJob(new int(i));
    }
    queue.Finish();
    // Only the number is compared, since six workers finish in no fixed order.
    EXPECT_EQ(log.processed.size(), 100u);
    EXPECT_EQ(queue.WorkerCount(), 0u);
}

// The failure of the 3rd job stops the queue: nothing is processed after it,
// everything else queued or offered is recycled, and the error reaches the
// producer from NewJob and again from Finish.
TEST(JobQueue, FirstErrorStopsTheQueue) {
    struct Case {
        Log::Throw kind;
        unsigned code;
    };
    // An image error keeps its own code, std::bad_alloc becomes the out-of-memory one, and any
    // other exception an internal error.
    const Case cases[] = {
        {.kind = Log::Throw::kEngine, .code = 0x70020},
        {.kind = Log::Throw::kBadAlloc, .code = 0x70002},
        {.kind = Log::Throw::kOther, .code = resizer::kInternalErrorCode},
    };
    for (const Case& c : cases) {
        Log log;
        log.failAt = 3;
        log.kind = c.kind;
        JobQueue queue(new Worker(log, false), 2);
        int offered = 0;
        unsigned raisedByNewJob = 0;
        try {
            // The counter lives outside the loop so that after the throw it still names the job
            // that was refused. If no call threw, it would end at 1001 and fail the ASSERT_LE
            // below.
            for (offered = 1; offered <= 1000; ++offered) {
                queue.NewJob(new int(offered));
            }
        } catch (const Common::Error& error) {
            raisedByNewJob = error.Code();
        }
        EXPECT_EQ(raisedByNewJob, c.code);
        ASSERT_LE(offered, 1000);
        unsigned raisedByFinish = 0;
        try {
            queue.Finish();
        } catch (const Common::Error& error) {
            raisedByFinish = error.Code();
        }
        EXPECT_EQ(raisedByFinish, c.code);
        EXPECT_EQ(log.processed, (std::vector<int>{1, 2, 3}));
        std::vector<int> recycled = log.recycled;
        // Sorted because the order of recycling is not what is tested here.
        std::sort(recycled.begin(), recycled.end());
        std::vector<int> rest;
        // The refused job counts too: if NewJob throws for job 6, jobs 4, 5 and 6 must have been
        // recycled.
        for (int i = 4; i <= offered; ++i) {
            rest.push_back(i);
        }
        EXPECT_EQ(recycled, rest);
    }
}

TEST(JobQueue, DestructionRecyclesQueuedJobs) {
    Log log;
    log.gateOpen = false;
    auto queue = std::make_unique<JobQueue>(new Worker(log, false), 8);
    queue->NewJob(new int(1));
    log.Wait([&] { return log.processed.size() == 1; });
    for (int i = 2; i <= 5; ++i) {
        queue->NewJob(new int(i));
    }
    // Destruction has to wait for the worker, which is stuck at the gate, so it runs on a thread
    // of its own. The gate opens only once all four waiting jobs are recycled, which proves that
    // this does not depend on job 1 finishing.
    std::thread destroyer([&] { queue.reset(); });
    log.Wait([&] { return log.recycled.size() == 4; });
    Open(log, true);
    destroyer.join();
    EXPECT_EQ(log.processed, (std::vector<int>{1}));
    EXPECT_EQ(log.recycled, (std::vector<int>{2, 3, 4, 5}));
}

TEST(JobQueue, MisuseIsAnErrorNotATermination) {
    Log log;
    EXPECT_THROW(JobQueue(nullptr, 1), Common::Error);
    EXPECT_THROW(JobQueue(new Worker(log, false), 0), Common::Error);
    JobQueue queue(new Worker(log, false), 1);
    queue.Finish();
    try {
        queue.NewJob(new int(7));
        ADD_FAILURE() << "NewJob after Finish was accepted";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), resizer::kInternalErrorCode);
    }
    // NewJob owns the job even when it throws, so the caller must not free it again.
    EXPECT_EQ(log.recycled, (std::vector<int>{7}));
}

}  // namespace
