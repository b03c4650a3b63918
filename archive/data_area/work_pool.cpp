#include "archive/data_area/work_pool.h"

#include <algorithm>
#include <chrono>

#include "common/assert.h"
#include "common/system.h"

namespace Archive {

WorkPool::Queue::Queue(WorkPool& pool, unsigned limit)
    : pool_(pool), limit_(std::max(limit, 1u)) {
    pool_.Join(*this);
}

WorkPool::Queue::~Queue() {
    Drain();
    pool_.Leave(*this);
}

void WorkPool::Queue::Submit(Task* task) {
    if (!pool_.Enqueue(*this, task)) {
        task->Run();  // no thread at all: the caller runs it
    }
}

bool WorkPool::Queue::Offer(Task* task) { return pool_.Enqueue(*this, task); }

bool WorkPool::Enqueue(Queue& queue, Task* task) {
    std::unique_lock hold(lock_);
    // A thread more while the tasks waiting outnumber the idle threads.
    if (queued_ + 1 > idle_threads_ && threads_.size() < max_threads_) {
        auto thread = std::make_unique<Common::Thread>(&WorkPool::ThreadStub, this);
        if (thread->Started()) {
            threads_.push_back(std::move(thread));
            ++idle_threads_;  // it counts as idle until it picks
        }
    }
    if (threads_.empty()) {
        return false;
    }
    queue.tasks_.push_back(task);
    ++queued_;
    // A thread is woken only for a task that may start now: one that its
    // queue's cap holds back starts when a task of that queue ends, and the
    // thread that ran it picks it or wakes another (Work). A run that queues
    // far ahead of its cap, as the backup's readers do, would otherwise wake
    // a thread per task only for it to find nothing to take and sleep again.
    bool startable = queue.running_ + queue.tasks_.size() <= queue.limit_;
    if (startable && spun_for_ < spinning_) {
        ++spun_for_;  // a spinning thread takes it
        startable = false;
    }
    submitted_.fetch_add(1, std::memory_order_release);
    hold.unlock();
    if (startable) {
        // After the unlock, so that the woken thread does not at once wait
        // for the lock this one holds.
        work_.notify_one();
    }
    return true;
}

void WorkPool::Queue::Drain() {
    std::unique_lock hold(pool_.lock_);
    idle_.wait(hold, [this] { return tasks_.empty() && running_ == 0; });
}

std::size_t WorkPool::Queue::Withdraw() {
    std::lock_guard hold(pool_.lock_);
    const std::size_t count = tasks_.size();
    pool_.queued_ -= count;
    tasks_.clear();
    if (running_ == 0) {
        idle_.notify_all();
    }
    return count;
}

WorkPool::WorkPool(unsigned threads) : max_threads_(std::max(threads, 1u)) {}

WorkPool::~WorkPool() {
    QVA_ASSERT(queues_.empty() && threads_.empty());
}

WorkPool& WorkPool::Shared() {
    static WorkPool pool(Common::GetNumberOfProcessors());
    return pool;
}

WorkPool& WorkPool::Io() {
    static WorkPool pool(kIoThreads);
    return pool;
}

unsigned WorkPool::MostRunning() {
    std::lock_guard hold(lock_);
    return most_running_;
}

void WorkPool::ResetMostRunning() {
    std::lock_guard hold(lock_);
    most_running_ = running_;
}

void WorkPool::Join(Queue& joining) {
    std::lock_guard life(life_);
    std::lock_guard hold(lock_);
    queues_.push_back(&joining);
}

void WorkPool::Leave(Queue& leaving) {
    std::lock_guard life(life_);
    std::vector<std::unique_ptr<Common::Thread>> threads;
    {
        std::lock_guard hold(lock_);
        const auto found = std::find(queues_.begin(), queues_.end(), &leaving);
        QVA_ASSERT(found != queues_.end());
        const std::size_t index = static_cast<std::size_t>(found - queues_.begin());
        queues_.erase(found);
        if (next_ > index) {
            --next_;
        }
        if (!queues_.empty()) {
            return;
        }
        next_ = 0;
        stop_ = true;
        threads.swap(threads_);
        work_.notify_all();
    }
    threads.clear();  // joins each; no queue can join meanwhile (life_)
    std::lock_guard hold(lock_);
    stop_ = false;
    idle_threads_ = 0;
}

unsigned WorkPool::ThreadStub(void* self) {
    static_cast<WorkPool*>(self)->Work();
    return 0;
}

WorkPool::Task* WorkPool::Pick(Queue*& from) {
    const std::size_t count = queues_.size();
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t index = (next_ + step) % count;
        Queue& queue = *queues_[index];
        if (!queue.tasks_.empty() && queue.running_ < queue.limit_) {
            Task* task = queue.tasks_.front();
            queue.tasks_.pop_front();
            --queued_;
            ++queue.running_;
            next_ = (index + 1) % count;
            from = &queue;
            return task;
        }
    }
    return nullptr;
}

void WorkPool::Spin(std::uint64_t seen) const noexcept {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNanoseconds);
    while (submitted_.load(std::memory_order_acquire) == seen) {
        for (int i = 0; i < 32; ++i) {
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return;
        }
    }
}

void WorkPool::Work() {
    std::unique_lock hold(lock_);
    bool may_spin = false;  // once after each task
    for (;;) {
        Queue* queue = nullptr;
        Task* task = Pick(queue);
        if (task == nullptr) {
            if (stop_) {
                return;
            }
            if (may_spin && spinning_ < kMaxSpinning) {
                may_spin = false;
                ++spinning_;
                const std::uint64_t seen = submitted_.load(std::memory_order_relaxed);
                hold.unlock();
                Spin(seen);
                hold.lock();
                --spinning_;
                if (spun_for_ > spinning_) {
                    --spun_for_;  // what was left to this thread, it picks now
                }
                continue;
            }
            may_spin = false;
            work_.wait(hold);
            continue;
        }
        may_spin = true;
        --idle_threads_;
        most_running_ = std::max(most_running_, ++running_);
        hold.unlock();
        task->Run();
        hold.lock();
        --running_;
        ++idle_threads_;
        if (--queue->running_ == 0 && queue->tasks_.empty()) {
            // Under the lock: the queue cannot be gone before this returns.
            queue->idle_.notify_all();
        }
        // A task held back by its queue's cap may run now.
        if (!queue->tasks_.empty()) {
            work_.notify_one();
        }
    }
}

}  // namespace Archive
