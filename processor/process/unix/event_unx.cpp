#include "processor/process/unix/event_unx.h"

#include "common/assert.h"
#include "common/unix/wait_support.h"

namespace Processor {

Event* CreateEvent(bool manualReset) {
    return new EventUnx(manualReset);
}

EventUnx::~EventUnx() {
    QVA_ASSERT(first_ == nullptr);  // nobody may wait on an event being destroyed
}

// A waiter's time in the queue. It leaves the queue however the wait ends; a
// thread cancelled inside the wait after an automatic-reset Set released it
// passes that Set on, so that it is not lost.
class EventUnx::Waiting {
  public:
    explicit Waiting(EventUnx& event) : event_(event) { event_.Enqueue(waiter_); }
    ~Waiting() {
        Common::Locker<::Mutex> lock(event_.mutex_);
        if (!waiter_.released) {
            event_.Dequeue(waiter_);
        } else if (!returning_ && waiter_.handedSet && !event_.ReleaseFirst()) {
            event_.signalled_ = true;
        }
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    QVA_CANCELLABLE_WAIT bool Block(unsigned ms) {
        if (ms == Infinite) {
            waiter_.wake.Wait();
        } else {
            (void)waiter_.wake.Wait(ms);
        }
        // A release that came in while the time ran out still counts.
        Common::Locker<::Mutex> lock(event_.mutex_);
        returning_ = true;
        return waiter_.released;
    }

  private:
    EventUnx& event_;
    Waiter waiter_;
    bool returning_ = false;
};

void EventUnx::Set() {
    Common::Locker<::Mutex> lock(mutex_);
    if (signalled_)
        return;
    if (manualReset_) {
        signalled_ = true;
        ReleaseAll();
    } else if (!ReleaseFirst()) {
        signalled_ = true;
    }
}

void EventUnx::Reset() {
    Common::Locker<::Mutex> lock(mutex_);
    signalled_ = false;
}

void EventUnx::Pulse() {
    Common::Locker<::Mutex> lock(mutex_);
    if (signalled_)
        signalled_ = false;
    else
        ReleaseAll();
}

QVA_CANCELLABLE_WAIT bool EventUnx::Wait(unsigned ms) {
    mutex_.Lock();
    if (signalled_) {
        if (!manualReset_)
            signalled_ = false;
        mutex_.Unlock();
        return true;
    }
    if (ms == 0) {
        mutex_.Unlock();
        return false;
    }
    Waiting waiting(*this);  // queued while the state cannot change
    mutex_.Unlock();
    return waiting.Block(ms);
}

void EventUnx::Enqueue(Waiter& waiter) {
    waiter.previous = last_;
    (last_ == nullptr ? first_ : last_->next) = &waiter;
    last_ = &waiter;
}

void EventUnx::Dequeue(Waiter& waiter) {
    (waiter.previous == nullptr ? first_ : waiter.previous->next) = waiter.next;
    (waiter.next == nullptr ? last_ : waiter.next->previous) = waiter.previous;
    waiter.next = waiter.previous = nullptr;
}

void EventUnx::Release(Waiter& waiter, bool bySet) {
    Dequeue(waiter);
    waiter.released = true;
    waiter.handedSet = bySet;
    waiter.wake.Signal();
}

bool EventUnx::ReleaseFirst() {
    if (first_ == nullptr)
        return false;
    Release(*first_, true);
    return true;
}

void EventUnx::ReleaseAll() {
    while (first_ != nullptr)
        Release(*first_, false);
}

}  // namespace Processor
