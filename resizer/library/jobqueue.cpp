/*
 * Passes job pointers from a producer to worker threads through a ring guarded by one lock. The
 * semaphore freeSlots_ counts room for the producer, and jobs_ counts queued jobs for the workers.
 * A worker that fails records its error, which makes NewJob refuse and the other workers end at
 * their next wake-up. DoFinish adds one closing token, joins the threads and only then empties the
 * ring and reports the error.
 */
#include "resizer/library/jobqueue.h"

#include <unistd.h>

#include <cxxabi.h>
#include <new>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_queueSize{kInternalErrorCode, "Internal error: queue_size >= 1"};
constinit StaticError g_noPrototype{kInternalErrorCode, "Internal error: thread != 0"};
constinit StaticError g_noProcessors{kInternalErrorCode, "Internal error: cpu_count >= 1"};
constinit StaticError g_noClone{kInternalErrorCode, "Internal error: thread2 != 0"};
constinit StaticError g_threadCreate{kInternalErrorCode,
                                     "Internal error: worker thread cannot be created"};
constinit StaticError g_threadJoin{kInternalErrorCode,
                                   "Internal error: worker thread cannot be joined"};
constinit StaticError g_afterFinish{kInternalErrorCode,
                                    "Internal error: ThreadCount != 0 || ErrorCode != 0"};
constinit StaticError g_workerException{kInternalErrorCode,
                                        "Internal error: unexpected exception in a worker"};

// More waiting jobs than this is a caller's fault, and a semaphore could not
// count them.
constexpr unsigned kMaxQueueSize = 1u << 20;

}  // namespace

// A prototype whose jobs are not allocated with new unsigned char[] must override this, as the
// queue calls it for the jobs it drops.
void JobQueue::Thread::Recycle(void* job) {
    delete[] static_cast<unsigned char*>(job);
}

// 8 processors give 24 workers, 2000 give 3072; the -1 of a failed sysconf throws.
unsigned JobQueue::WorkerBudgetFor(long processors) {
    if (processors < 1) {
        throw Error(g_noProcessors);
    }
    // Beyond this many processors more workers only cost memory.
    const long capped = processors > 1024 ? 1024 : processors;
    return static_cast<unsigned>(3 * capped);
}

unsigned JobQueue::ProcessWorkerBudget() {
    static const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return WorkerBudgetFor(processors);
}

JobQueue::JobQueue(Thread* prototype, unsigned queueSize)
    : prototype_(prototype) {
    // The prototype is already held by prototype_, so it is freed when the constructor throws.
    if (prototype_ == nullptr) {
        throw Error(g_noPrototype);
    }
    Start(queueSize, ProcessWorkerBudget());
}

JobQueue::JobQueue(Thread* prototype, unsigned queueSize, unsigned workerBudget)
    : prototype_(prototype) {
    if (prototype_ == nullptr) {
        throw Error(g_noPrototype);
    }
    Start(queueSize, workerBudget);
}

void JobQueue::Start(unsigned queueSize, unsigned workerBudget) {
    if (queueSize < 1 || queueSize > kMaxQueueSize) {
        throw Error(g_queueSize);
    }
    // One slot stays empty, so that head_ == tail_ can only mean an empty ring: a queue size of 4
    // uses 5 slots.
    capacity_ = queueSize + 1;
    ring_ = std::make_unique<void*[]>(capacity_);
    freeSlots_ = std::make_unique<Semaphore>(queueSize);

    unsigned count = 1;
    std::unique_ptr<Thread> first;
    // The first clone doubles as the test for cloning. A budget below 2 or a null clone leaves the
    // prototype as the single worker.
    if (workerBudget >= 2) {
        first.reset(prototype_->Clone());
        if (first != nullptr) {
            count = workerBudget;
        }
    }
    // Each thread keeps a pointer to its entry, so the vector must not reallocate while they are
    // being added.
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Worker worker;
        if (count == 1) {
            worker.thread = prototype_.get();
        } else if (i == 0) {
            worker.thread = first.release();
            worker.clone = true;
        } else if (i + 1 == count) {
            // The prototype goes last, so no Clone call runs while it is already processing jobs.
            worker.thread = prototype_.get();
        } else {
            worker.thread = prototype_->Clone();
            worker.clone = true;
            if (worker.thread == nullptr) {
                StopStarted();
                throw Error(g_noClone);
            }
        }
        // Must be set before the thread starts, as ThreadProcWrapper finds the queue through it.
        worker.thread->queue_ = this;
        workers_.push_back(worker);
        Worker& started = workers_.back();
        if (pthread_create(&started.handle, nullptr, &ThreadProcWrapper, &started) != 0) {
            if (started.clone) {
                delete started.thread;
            }
            // The entry has no running thread, and DoFinish would otherwise try to join it.
            workers_.pop_back();
            StopStarted();
            throw Error(g_threadCreate);
        }
        ++threadCount_;
    }
}

// The constructor failed after starting some workers: stop them before the
// exception leaves, as no destructor will run.
void JobQueue::StopStarted() {
    RecordError(Error(g_threadCreate));
    DoFinish(false);  // raises nothing when it keeps no jobs
}

JobQueue::~JobQueue() {
    try {
        DoFinish(false);
    } catch (const Common::Error& error) {
        // Only a failed join: nothing is left to tell it to.
        error.DiscardError();
    }
}

void JobQueue::NewJob(void* job) {
    // Waits before taking the lock, because a worker needs that lock to take a job and free a
    // slot.
    freeSlots_->Wait();
    {
        Common::Locker<Mutex> hold(lock_);
        if (error_.Code() != 0 || finished_) {
            const Common::Error error =
                error_.Code() != 0 ? error_ : Common::Error(Error(g_afterFinish));
            // The prototype may be inside Process on a worker thread at this moment, so an
            // override of Recycle must not touch unguarded state that Process uses.
            prototype_->Recycle(job);
            // Hands the slot back, so the next NewJob also gets through to the error instead of
            // waiting.
            freeSlots_->Signal();
            throw error;
        }
        ring_[head_] = job;
        head_ = (head_ + 1) % capacity_;
    }
    jobs_.Signal();
}

void JobQueue::RecordError(const Common::Error& error) {
    Common::Locker<Mutex> hold(lock_);
    if (error_.Code() == 0) {
        error_ = error;
        // Wakes a producer waiting in NewJob; it finds the error.
        freeSlots_->Signal();
    }
}

void JobQueue::RecycleQueued() {
    Common::Locker<Mutex> hold(lock_);
    while (tail_ != head_) {
        prototype_->Recycle(ring_[tail_]);
        ring_[tail_] = nullptr;
        tail_ = (tail_ + 1) % capacity_;
    }
}

Common::Error JobQueue::ThreadProc(JobQueue::Thread& worker) {
    for (;;) {
        jobs_.Wait();
        void* job = nullptr;
        {
            Common::Locker<Mutex> hold(lock_);
            // A job is stored before its token is signalled, so an empty ring means the closing
            // token or one whose job was recycled. With 3 jobs queued, Finish makes 4 tokens, and
            // the jobs go first.
            if (head_ == tail_ || error_.Code() != 0) {
                jobs_.Signal();
                return Common::Success;
            }
            job = ring_[tail_];
            ring_[tail_] = nullptr;
            tail_ = (tail_ + 1) % capacity_;
        }
        freeSlots_->Signal();
        try {
            worker.Process(job);
        } catch (const Common::Error& error) {
            return error;
        } catch (const std::bad_alloc&) {
            return NotEnoughMemory();
        } catch (abi::__forced_unwind&) {
            // glibc unwinds a cancelled thread this way; swallowing the exception would abort the
            // process.
            throw;
        } catch (...) {
            return Error(g_workerException);
        }
    }
}

void* JobQueue::ThreadProcWrapper(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    JobQueue& queue = *worker.thread->queue_;
    const Common::Error result = queue.ThreadProc(*worker.thread);
    if (result.Code() != 0) {
        queue.RecordError(result);
    }
    // The prototype is kept, as RecycleQueued still needs it after the join.
    if (worker.clone) {
        delete worker.thread;
        worker.thread = nullptr;
    }
    return nullptr;
}

void JobQueue::DoFinish(bool keepJobs) {
    // Also the path of a second Finish, which therefore does not raise the error again.
    if (threadCount_ == 0) {
        finished_ = true;
        return;
    }
    if (!keepJobs) {
        RecycleQueued();
    }
    // One token: the worker that finds the ring empty gives it back and ends,
    // waking the next, until all have ended.
    jobs_.Signal();
    bool joined = true;
    for (Worker& worker : workers_) {
        if (pthread_join(worker.handle, nullptr) != 0) {
            joined = false;
        }
    }
    threadCount_ = 0;
    finished_ = true;
    workers_.clear();
    // Left behind when a worker stopped on an error.
    RecycleQueued();
    // An earlier worker error stays in place, since RecordError keeps only the first.
    if (!joined) {
        RecordError(Error(g_threadJoin));
    }
    if (keepJobs) {
        Common::Error error;
        {
            Common::Locker<Mutex> hold(lock_);
            error = error_;
        }
        if (error.Code() != 0) {
            throw error;
        }
    }
}

}  // namespace resizer
