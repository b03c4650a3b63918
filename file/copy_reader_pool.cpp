/*
 * Keeps threads that wait for a job, run it and wait again. A lease takes a reader from the idle
 * list or starts a new one, hands it jobs through Run and Wait, and gives it back when destroyed.
 * PoolLock guards the list, its count and its limit; each reader's own lock_ guards its job.
 * Readers are deleted outside PoolLock, because deleting one joins its thread.
 */
#include "file/copy_reader_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/mutex.h"
#include "common/thread.h"

// One thread with a single job slot. The poster and the thread wait on the same condition
// variable, so notifications go to all waiters and each rechecks its own condition.
class copy_reader {
  public:
    copy_reader() : thread_(&copy_reader::Main, this) {}
    // Stops the thread and joins it.
    ~copy_reader() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.Wait();
    }

    bool Started() const noexcept { return thread_.Started(); }

    // The previous job must have been waited for: the loop clears job_ after a job returns, so one
    // posted during it would be lost.
    void Run(void (*job)(void*), void* argument) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            job_ = job;
            argument_ = argument;
            done_ = false;
        }
        wake_.notify_all();
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [this] { return done_; });
    }

    // Links the reader into the idle list under PoolLock, or into a private list of readers about
    // to be deleted.
    copy_reader* next_idle = nullptr;

  private:
    static unsigned Main(void* self) {
        static_cast<copy_reader*>(self)->Loop();
        return 0;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return job_ != nullptr || stop_; });
            // job_ is tested rather than stop_, so a job posted before the stop still runs.
            if (job_ == nullptr) {
                return;
            }
            void (*job)(void*) = job_;
            void* argument = argument_;
            lock.unlock();
            // Jobs handle their own failures (file/advanced_copy.cpp).
            job(argument);
            lock.lock();
            job_ = nullptr;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    void (*job_)(void*) = nullptr;
    void* argument_ = nullptr;
    bool done_ = true;
    bool stop_ = false;
    Common::Thread thread_;  // last: starts once the rest is ready
};

namespace {

// Statically initialised and never destroyed, like the pool's state, so that a
// copy still ending while the statics go finds them.
constinit Mutex PoolLock;
copy_reader* IdleReaders = nullptr;
unsigned IdleCount = 0;
unsigned IdleLimit = 4;
bool PoolClosed = false;
std::atomic<std::uint64_t> ThreadsStarted{0};

// Joins the idle threads when the library's statics are destroyed.
struct pool_closer {
    constexpr pool_closer() noexcept = default;
    ~pool_closer() {
        copy_reader* idle = nullptr;
        {
            Common::Locker<Mutex> lock(PoolLock);
            // From here on GiveBack deletes a returned reader instead of putting it on a list that
            // nobody would empty again.
            PoolClosed = true;
            idle = IdleReaders;
            IdleReaders = nullptr;
            IdleCount = 0;
        }
        while (idle != nullptr) {
            copy_reader* next = idle->next_idle;
            delete idle;
            idle = next;
        }
    }
};

pool_closer Closer;

copy_reader* Acquire() {
    {
        Common::Locker<Mutex> lock(PoolLock);
        if (IdleReaders != nullptr) {
            copy_reader* reader = IdleReaders;
            IdleReaders = reader->next_idle;
            reader->next_idle = nullptr;
            --IdleCount;
            return reader;
        }
    }
    // The thread is started without PoolLock held, so other leases are not held up meanwhile.
    auto* reader = new (std::nothrow) copy_reader;
    if (reader != nullptr && !reader->Started()) {
        delete reader;
        return nullptr;
    }
    if (reader != nullptr) {
        ThreadsStarted.fetch_add(1);
    }
    return reader;
}

void GiveBack(copy_reader* reader) {
    {
        Common::Locker<Mutex> lock(PoolLock);
        if (!PoolClosed && IdleCount < IdleLimit) {
            reader->next_idle = IdleReaders;
            IdleReaders = reader;
            ++IdleCount;
            return;
        }
    }
    delete reader;
}

}  // namespace

copy_reader_lease::copy_reader_lease() : reader_(Acquire()) {}

copy_reader_lease::~copy_reader_lease() {
    if (reader_ != nullptr) {
        // The thread must be idle before another lease can get it.
        Wait();
        GiveBack(reader_);
    }
}

void copy_reader_lease::Run(void (*job)(void*), void* argument) {
    reader_->Run(job, argument);
    running_ = true;
}

// Without a running job this does not touch reader_, so it may be called on a lease that is not
// valid; Run may not.
void copy_reader_lease::Wait() {
    if (running_) {
        reader_->Wait();
        running_ = false;
    }
}

void SetIdleCopyReaderLimit(unsigned limit) {
    copy_reader* surplus = nullptr;
    {
        Common::Locker<Mutex> lock(PoolLock);
        IdleLimit = limit;
        // Going from 4 idle readers to a limit of 1 moves 3 to surplus. Leased readers are not
        // touched; GiveBack applies the new limit to them.
        while (IdleCount > IdleLimit) {
            copy_reader* reader = IdleReaders;
            IdleReaders = reader->next_idle;
            reader->next_idle = surplus;
            surplus = reader;
            --IdleCount;
        }
    }
    while (surplus != nullptr) {
        copy_reader* next = surplus->next_idle;
        delete surplus;
        surplus = next;
    }
}

std::uint64_t CopyReaderThreadsStarted() {
    return ThreadsStarted.load();
}
