// A bounded queue of opaque jobs served by a pool of worker threads.
//
// Why: the image code moves work (chunks to compress, to decompress, to write)
// from one producing thread to workers without letting memory grow with the
// input: the producer waits while queueSize jobs are queued. Every worker runs
// a copy of one prototype (Clone); a prototype that cannot be cloned (it owns a
// single resource or must keep order) runs alone and sees the jobs in the
// order they were queued.
//
// First-error rule: the first failure of any worker stops the whole queue. No
// worker takes another job after it, the producer's next NewJob raises it and
// Finish raises it once every worker has ended. Jobs that are never processed
// (queued when the error came, refused by NewJob, or queued when the queue is
// destroyed) go to the prototype's Recycle, so the queue never leaks a job.
//
// Contract: a job is a pointer the queue never looks into. It belongs to the
// producer until NewJob stores it, to the queue until a worker takes it, and
// then to that worker's Process, which frees it or hands it on, also when it
// throws. Process reports failure by throwing: an engine error as it is,
// std::bad_alloc as "Not enough memory", anything else as an internal error.
// A thread that cannot be created or joined is an error, not a termination.
// Calling order: construct, NewJob from one producing thread (a worker of
// another queue may be it), Finish once, destroy.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "common/semaphore.h"

namespace resizer {

class JobQueue {
  public:
    // The worker prototype.
    class Thread {
      public:
        Thread() = default;
        Thread(const Thread&) = default;
        Thread& operator=(const Thread&) = delete;
        virtual ~Thread() = default;

        // Processes one job; owns it from the call on.
        virtual void Process(void* job) = 0;
        // Frees a job that will not be processed. The base frees an array of
        // bytes (delete[]); null is allowed.
        virtual void Recycle(void* job);
        // A new worker equal to this one, owned by the caller; null (the base)
        // when the worker cannot be cloned.
        virtual Thread* Clone() const { return nullptr; }

        // The queue this worker serves (set by the queue).
        JobQueue* Queue() const { return queue_; }

      private:
        friend class JobQueue;
        JobQueue* queue_ = nullptr;
    };

    // Takes the prototype over (also when it throws); workers start at once.
    // The worker budget is 3 x the online processors, computed once per
    // process; the second form takes it from the caller.
    JobQueue(Thread* prototype, unsigned queueSize);
    JobQueue(Thread* prototype, unsigned queueSize, unsigned workerBudget);
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;
    // Discards queued jobs (recycled, not processed) and joins the workers.
    virtual ~JobQueue();

    // Queues job; waits while the queue is full. Raises the first error
    // instead when one was recorded (the job is then recycled).
    void NewJob(void* job);
    // Lets the workers process every queued job, waits for all of them and
    // raises the first error if there is one. A second call does nothing.
    void Finish() { DoFinish(true); }
    // keepJobs false discards the queued jobs instead of processing them.
    void DoFinish(bool keepJobs);

    // Workers started (0 after finishing).
    unsigned WorkerCount() const { return threadCount_; }

    // 3 x processors; 0 processors is an internal error.
    static unsigned WorkerBudgetFor(long processors);
    // The process-wide budget, computed at the first call.
    static unsigned ProcessWorkerBudget();

  private:
    struct Worker {
        JobQueue::Thread* thread = nullptr;  // a clone or the prototype
        pthread_t handle{};
        bool clone = false;
    };

    void Start(unsigned queueSize, unsigned workerBudget);
    void StopStarted();
    static void* ThreadProcWrapper(void* worker);
    Common::Error ThreadProc(JobQueue::Thread& worker);
    void RecordError(const Common::Error& error);
    void RecycleQueued();

    std::unique_ptr<Thread> prototype_;
    std::uint32_t capacity_ = 0;
    std::unique_ptr<void*[]> ring_;
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    Mutex lock_;
    Common::Error error_;
    unsigned threadCount_ = 0;
    bool finished_ = false;
    Semaphore jobs_{0};
    std::unique_ptr<Semaphore> freeSlots_;
    std::vector<Worker> workers_;
};

}  // namespace resizer
