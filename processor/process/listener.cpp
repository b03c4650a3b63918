// Threads that serve a listener, and callers waiting for one, may be cancelled
// (Thread::Terminate) while a function runs or while they wait. The functions
// whose frames are on the stack then are built without stack instrumentation
// (QVA_CANCELLABLE_WAIT in common/unix/wait_support.h), and whoever holds an
// item when the cancellation passes finishes it before letting it go on: a
// function that ran is answered, a caller's queued item is taken back.
#include "processor/process/listener.h"

#include <cxxabi.h>

#include "common/assert.h"
#include "common/unix/wait_support.h"
#include "processor/format/form_err.h"
#include "processor/format/message.h"
#include "processor/process/caught_error.h"
#include "processor/process/singleton.h"
#include "processor/utils/error.h"

namespace Processor {

namespace {

// An asynchronous function failed and nobody waits for it: say so.
void ReportAsyncFailure(const Common::Error& error) {
    String text(u"A function run by a listener failed: ");
    // Event texts may carry markup; "<<" keeps a "<".
    String detail = ErrorParts::TextAndCode(error);
    detail.findAndReplace(u"<", u"<<");
    text.append(detail);
    Message(Common::EventError, Common::GetModuleCode(error.Code()),
            Common::GetErrorCode(error.Code()), nullptr, text);
}

}  // namespace

// ---- Queue ----

void Listener::Queue::PushBack(_tagExecute* item) {
    item->_Next = nullptr;
    if (tail_ != nullptr)
        tail_->_Next = item;
    else
        head_ = item;
    tail_ = item;
}

Listener::_tagExecute* Listener::Queue::PopFront() {
    _tagExecute* const item = head_;
    if (item == nullptr)
        return nullptr;
    head_ = item->_Next;
    if (head_ == nullptr)
        tail_ = nullptr;
    item->_Next = nullptr;
    return item;
}

bool Listener::Queue::Remove(_tagExecute* item) {
    _tagExecute* previous = nullptr;
    for (_tagExecute* at = head_; at != nullptr; previous = at, at = at->_Next) {
        if (at != item)
            continue;
        (previous != nullptr ? previous->_Next : head_) = at->_Next;
        if (tail_ == at)
            tail_ = previous;
        at->_Next = nullptr;
        return true;
    }
    return false;
}

void Listener::Queue::Append(Queue& other) {
    if (other.head_ == nullptr)
        return;
    if (tail_ != nullptr)
        tail_->_Next = other.head_;
    else
        head_ = other.head_;
    tail_ = other.tail_;
    other.head_ = other.tail_ = nullptr;
}

// ---- Listener ----

Listener::Listener()
    : _Signal(CreateSemaphore(0)),
      _Finished(CreateEvent(true)),
      _Section(CreateCriticalSection()),
      _Recycle(Singleton<Recycle<_tagExecute>>::GetInstance()) {
    _Finished->Set();
}

Listener::~Listener() {
    Terminate();
    {
        CriticalSection::Section section(_Section);
        QVA_ASSERT(_Queue.Empty());
    }
    (void)_Finished->Wait(Event::Infinite);
}

unsigned Listener::_Async(unsigned (*function)(void*), void* data) {
    CriticalSection::Section section(_Section);
    if (_Terminated)
        return 0;
    _tagExecute* const item = _Recycle->Alloc();
    item->Function = function;
    item->Data = data;
    item->Result = nullptr;
    _Queue.PushBack(item);
    _Signal->Release();
    return 1;
}

// The caller's side of a synchronous item while it waits. When the waiting
// thread is cancelled, the item is taken back from the queue, or, once it
// runs, waited for with cancellation held off: the function may use the
// caller's stack until it returns.
class Listener::PendingCall {
  public:
    PendingCall(Listener& listener, _tagExecute* item) : listener_(listener), item_(item) {}
    ~PendingCall() {
        if (answered_)
            return;
        Common::Detail::CancellationHeld hold;
        bool queued = false;
        {
            CriticalSection::Section section(listener_._Section);
            queued = listener_._Queue.Remove(item_);
        }
        if (!queued)
            item_->Done.Wait();
        listener_._Recycle->Free(item_);
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    QVA_CANCELLABLE_WAIT void Wait() {
        item_->Done.Wait();
        answered_ = true;
    }

  private:
    Listener& listener_;
    _tagExecute* item_;
    bool answered_ = false;
};

QVA_CANCELLABLE_WAIT unsigned Listener::_Execute(unsigned (*function)(void*), void* data) {
    unsigned result = 0;
    _tagExecute* const item = _Recycle->Alloc();
    item->Function = function;
    item->Data = data;
    item->Result = &result;
    item->Error = Common::Success;
    {
        CriticalSection::Section section(_Section);
        // Tested with the item queued under the same lock, so a loop that is
        // draining after Terminate cannot miss it.
        QVA_ASSERT(!_Terminated);
        _Queue.PushBack(item);
        _Signal->Release();
    }
    {
        PendingCall pending(*this, item);
        pending.Wait();
    }
    if (item->Error.Code() != 0) {
        const Error error(item->Error);
        _Recycle->Free(item);
        throw error;
    }
    _Recycle->Free(item);
    return result;
}

QVA_CATCHES_CANCELLATION QVA_CANCELLABLE_WAIT void Listener::RunSynchronous(_tagExecute* item) {
    try {
        *item->Result = item->Function(item->Data);
    } catch (abi::__forced_unwind&) {
        ForgetUnwoundFrames();
        item->Error = Common::Error(LINE_TAG, kListenerTerminatedError);
        item->Done.Set();
        throw;
    } catch (...) {
        item->Error = CurrentExceptionAsError();
    }
    // The waiting caller gives the item back.
    item->Done.Set();
}

QVA_CATCHES_CANCELLATION QVA_CANCELLABLE_WAIT void Listener::RunAsynchronous(_tagExecute* item) {
    try {
        if (item->Function != nullptr)
            item->Function(item->Data);
    } catch (abi::__forced_unwind&) {
        ForgetUnwoundFrames();
        _Recycle->Free(item);
        throw;
    } catch (...) {
        ReportAsyncFailure(CurrentExceptionAsError());
    }
    _Recycle->Free(item);
}

QVA_CANCELLABLE_WAIT unsigned Listener::RunOneEvent() {
    _tagExecute* item = nullptr;
    _Section->Enter();
    item = _Queue.PopFront();
    _Section->Leave();
    if (item == nullptr)
        return 0;
    if (item->Result != nullptr)
        RunSynchronous(item);
    else
        RunAsynchronous(item);
    return 1;
}

// Marks the loop as ended however Run is left, also by a cancellation.
class Listener::LoopScope {
  public:
    explicit LoopScope(Listener& listener) : listener_(listener) {
        listener_._Started = true;
        listener_._Finished->Reset();
    }
    ~LoopScope() {
        listener_._Started = false;
        listener_._Finished->Set();
    }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

  private:
    Listener& listener_;
};

QVA_CANCELLABLE_WAIT void Listener::Run() {
    // A listener terminated before its loop began still has its queue
    // drained: a caller may be waiting for an item in it.
    {
        CriticalSection::Section section(_Section);
        if (_Terminated && _Queue.Empty())
            return;
    }
    LoopScope loop(*this);
    for (;;) {
        if (!_Terminated)
            _Signal->Wait();
        if (_Terminated) {
            // After Terminate every queued item runs without waiting.
            CriticalSection::Section section(_Section);
            if (_Queue.Empty())
                break;
        }
        (void)RunOneEvent();
    }
}

void Listener::RunWhileEvents() {
    QVA_ASSERT(!_Started);
    while (RunOneEvent() != 0) {
    }
}

QVA_CANCELLABLE_WAIT bool Listener::WaitEvent() {
    bool wait = false;
    _Section->Enter();
    wait = !_Terminated && _Queue.Empty();
    _Section->Leave();
    if (wait)
        _Signal->Wait();
    return !_Terminated;
}

void Listener::Terminate() {
    if (_Terminated)
        return;
    CriticalSection::Section section(_Section);
    if (_Terminated)
        return;
    _Terminated = true;
    _Signal->Release();
}

QVA_CANCELLABLE_WAIT bool Listener::Wait() {
    return _Finished->Wait(Event::Infinite);
}

void Listener::Seize(Listener* other) {
    QVA_ASSERT(other != nullptr);
    if (other == this)
        return;
    // Built at compile time and never destroyed. Taken first, so that two
    // listeners seizing each other cannot lock their sections crosswise.
    static Mutex seizing;
    seizing.Lock();
    _Section->Enter();
    other->_Section->Enter();
    seizing.Unlock();
    _Queue.Append(other->_Queue);
    other->_Section->Leave();
    _Section->Leave();
}

}  // namespace Processor
