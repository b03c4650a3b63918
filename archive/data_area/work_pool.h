// The threads that every backup, restore and clone of the process shares for
// its processor-bound work: the deflating of the data area's segments
// (archive/data_area/packer_pool.h), the backup's reads of small files
// (archive/backup/content_readers.h), the restore's writes of small files,
// read-ahead of a big file's chunks and inflating of the data area's streams
// ahead of their reader (archive/restore/restore_writers.h,
// chunk_read_ahead.h, archive/data_area/stream_prefetch.h). Work that only
// waits for the device, the restore's flushes, has a pool of this kind of
// its own (archive/restore/restore_flusher.h), sized for the device rather
// than the processors.
//
// Why one pool: several requests run at once in the agent, and a pool of one
// thread per processor for each of them would put ten runs on ten times as
// many threads as there are processors. Here the threads are at most one per
// processor for the whole process, and each run queues its work in a Queue
// of its own; a free thread serves the queues in turn (round robin), so a run
// that queues much never holds back one that queues little, and within a
// queue the tasks run in the order they were queued (the oldest stream's
// segments first, which the writer's budgets rely on).
//
// A queue may cap how many of its tasks run at once. Tasks may wait for
// memory that tasks queued before them in the same queue free; they never
// wait for a task of another queue that is still queued (a run whose task
// needs another queue's work done does that work itself, as the restore's
// flusher does for its writers), so every queue makes progress.
//
// Threads start as work arrives and end when the last queue goes, so a
// process that uses no queue holds no thread of the pool (and the library
// can unload). When no thread can be started at all, Submit runs the task on
// the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/thread.h"

namespace Archive {

class WorkPool {
  public:
    class Task {
      public:
        // The task may be gone when Run returns.
        virtual void Run() = 0;

      protected:
        ~Task() = default;
    };

    // One run's share of the pool. Submit, Drain and the destructor are
    // called from threads that are not the pool's.
    class Queue {
      public:
        // At most limit (at least one) of its tasks run at once.
        Queue(WorkPool& pool, unsigned limit);
        // Waits until every task queued has run.
        ~Queue();
        Queue(const Queue&) = delete;
        Queue& operator=(const Queue&) = delete;

        // Queues the task (not owned).
        void Submit(Task* task);
        // Queues the task like Submit when a thread of the pool can run it;
        // false (the task not run) when none can be started: for work that
        // may be left undone, which must never run on the caller's thread.
        [[nodiscard]] bool Offer(Task* task);
        // Waits until no task of the queue is queued or running.
        void Drain();
        // Takes back the tasks queued and not started yet (they will not
        // run); how many. A thread of the pool may call it, and then Drain,
        // without waiting for tasks queued behind itself.
        std::size_t Withdraw();

        WorkPool& Pool() const noexcept { return pool_; }

      private:
        friend class WorkPool;

        WorkPool& pool_;
        const unsigned limit_;
        std::deque<Task*> tasks_;   // under the pool's lock
        unsigned running_ = 0;      // under the pool's lock
        std::condition_variable idle_;
    };

    // At most threads (at least one) threads.
    explicit WorkPool(unsigned threads);
    // Every queue is gone already.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The process's pool for processor-bound work: one thread per processor.
    static WorkPool& Shared();
    // The process's pool for work that waits for the device: kIoThreads
    // threads, apart from Shared, so that what waits there never keeps the
    // processor-bound work of any run off the processors.
    static constexpr unsigned kIoThreads = 32;
    static WorkPool& Io();

    unsigned Threads() const noexcept { return max_threads_; }
    // The most tasks the pool's threads ran at once since the last reset
    // (tasks run on a caller's thread do not count).
    unsigned MostRunning();
    void ResetMostRunning();

  private:
    static unsigned ThreadStub(void* self);
    void Work();
    // Spins until a task is submitted after seen, or kSpinNanoseconds pass.
    void Spin(std::uint64_t seen) const noexcept;
    // The next task in turn, its queue counted as running; null when none
    // may run now. Under lock_.
    Task* Pick(Queue*& from);
    // Queues the task on a thread of the pool, starting one if needed;
    // false when the pool has no thread at all.
    bool Enqueue(Queue& queue, Task* task);
    void Join(Queue& leaving);
    void Leave(Queue& leaving);

    const unsigned max_threads_;
    // Serialises a queue's joining with the last queue's leaving, which
    // stops and joins the threads.
    std::mutex life_;
    std::mutex lock_;
    std::condition_variable work_;
    std::vector<Queue*> queues_;
    std::size_t next_ = 0;
    unsigned idle_threads_ = 0;
    std::size_t queued_ = 0;  // tasks in every queue
    // A thread that runs out of work spins a moment before it sleeps (at
    // most kMaxSpinning threads of the pool at once, each for at most
    // kSpinNanoseconds after a task): a run that hands small tasks over one
    // after another, as the backup's walk does, then mostly finds a thread
    // awake and pays no wake-up, which on a virtual machine costs the
    // submitting thread more than the hand-over itself. Enqueue leaves a
    // startable task to a spinning thread instead of waking one (spun_for_
    // such tasks, at most one per spinning thread) and wakes threads for the
    // others; the spinning thread sees submitted_ move, and picks.
    static constexpr unsigned kMaxSpinning = 1;
    static constexpr long kSpinNanoseconds = 200'000;
    unsigned spinning_ = 0;  // under lock_
    unsigned spun_for_ = 0;  // under lock_
    std::atomic<std::uint64_t> submitted_{0};
    unsigned running_ = 0;
    unsigned most_running_ = 0;
    bool stop_ = false;
    std::vector<std::unique_ptr<Common::Thread>> threads_;
};

}  // namespace Archive
