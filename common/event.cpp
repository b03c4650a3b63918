#include "common/event.h"

#include <cerrno>

#include "common/unix/wait_support.h"

struct Event::Waiter {
    Waiter() noexcept { Common::Detail::InitMonotonicCondition(condition); }
    ~Waiter() { pthread_cond_destroy(&condition); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    pthread_cond_t condition;  // signalled when this waiter is let through
    Waiter* next = nullptr;
    bool released = false;
};

Event::Event(bool manualReset, bool initiallySet)
    : manualReset_(manualReset), signalled_(initiallySet) {
    Common::Detail::InitMonotonicCondition(condition_);
}

Event::~Event() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

void Event::Set() {
    Common::Detail::PosixMutexGuard guard(mutex_);
    if (signalled_) {
        return;
    }
    if (manualReset_) {
        signalled_ = true;
        WakeAllWaiters();
    } else if (!ReleaseOneWaiter()) {
        // The released waiter resets the event as it returns, so handing the
        // wake-up straight to it is the same as setting and resetting.
        signalled_ = true;
    }
}

void Event::Reset() {
    Common::Detail::PosixMutexGuard guard(mutex_);
    signalled_ = false;
}

void Event::Pulse() {
    Common::Detail::PosixMutexGuard guard(mutex_);
    if (signalled_) {
        signalled_ = false;
    } else if (manualReset_) {
        WakeAllWaiters();
    } else {
        ReleaseOneWaiter();
    }
}

QVA_CANCELLABLE_WAIT void Event::Wait() {
    WaitUntil(nullptr);
}

QVA_CANCELLABLE_WAIT bool Event::Wait(unsigned ms) {
    const timespec deadline = Common::Detail::MonotonicDeadline(ms);
    return WaitUntil(&deadline);
}

QVA_CANCELLABLE_WAIT bool Event::WaitUntil(const timespec* deadline) {
    Common::Detail::PosixMutexGuard guard(mutex_);
    if (signalled_) {
        if (!manualReset_) {
            signalled_ = false;
        }
        return true;
    }
    return manualReset_ ? WaitForWakeUp(deadline) : WaitInQueue(deadline);
}

QVA_CANCELLABLE_WAIT bool Event::WaitForWakeUp(const timespec* deadline) {
    const std::uint64_t seen = generation_;
    while (!signalled_ && generation_ == seen) {
        if (Block(condition_, deadline) == ETIMEDOUT) {
            break;
        }
    }
    // A wake-up that came in while the time ran out still counts.
    return signalled_ || generation_ != seen;
}

QVA_CANCELLABLE_WAIT bool Event::WaitInQueue(const timespec* deadline) {
    // Leaves the queue on every way out. When the thread is cancelled after it
    // was let through, the wake-up it can no longer use goes to the next
    // waiter, or sets the event, so that it is not lost.
    struct QueueExit {
        Event& event;
        Waiter& waiter;
        bool returning = false;
        ~QueueExit() {
            if (!waiter.released) {
                event.Dequeue(waiter);
            } else if (!returning && !event.ReleaseOneWaiter()) {
                event.signalled_ = true;
            }
        }
    };

    Waiter self;
    Enqueue(self);
    QueueExit leave{*this, self};
    while (!self.released) {
        if (Block(self.condition, deadline) == ETIMEDOUT) {
            break;
        }
    }
    leave.returning = true;
    return self.released;
}

QVA_CANCELLABLE_WAIT int Event::Block(pthread_cond_t& condition, const timespec* deadline) {
    if (deadline == nullptr) {
        return pthread_cond_wait(&condition, &mutex_);
    }
    return pthread_cond_timedwait(&condition, &mutex_, deadline);
}

void Event::Enqueue(Waiter& waiter) {
    if (lastWaiter_ == nullptr) {
        firstWaiter_ = &waiter;
    } else {
        lastWaiter_->next = &waiter;
    }
    lastWaiter_ = &waiter;
}

void Event::Dequeue(Waiter& waiter) {
    Waiter* previous = nullptr;
    for (Waiter* current = firstWaiter_; current != nullptr; current = current->next) {
        if (current == &waiter) {
            (previous == nullptr ? firstWaiter_ : previous->next) = current->next;
            if (lastWaiter_ == current) {
                lastWaiter_ = previous;
            }
            return;
        }
        previous = current;
    }
}

bool Event::ReleaseOneWaiter() {
    Waiter* waiter = firstWaiter_;
    if (waiter == nullptr) {
        return false;
    }
    Dequeue(*waiter);
    waiter->released = true;
    pthread_cond_signal(&waiter->condition);
    return true;
}

void Event::WakeAllWaiters() {
    ++generation_;
    pthread_cond_broadcast(&condition_);
}
