#include "processor/process/listen_pool.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cerrno>

#include "common/assert.h"
#include "common/unix/wait_support.h"
#include "processor/process/caught_error.h"
#include "processor/process/singleton.h"
#include "processor/utils/error.h"

namespace Processor {

ListenPool::ListenPool(unsigned maxIdle)
    : _MaxIdle(maxIdle), _RunRecycle(Singleton<Recycle<_tagRunParameters>>::GetInstance()) {}

ListenPool::~ListenPool() {
    QVA_ASSERT(_RunInUse.empty());
    while (!_RunIdle.empty()) {
        _RunIdle.back().listener->Terminate();
        _RunIdle.pop_back();  // joins its thread
    }
    _RunRecycle = nullptr;
}

ListenPool::ListenHolder ListenPool::TakeWorker() {
    if (!_RunIdle.empty()) {
        ListenHolder worker = std::move(_RunIdle.back());
        _RunIdle.pop_back();
        return worker;
    }
    ListenHolder worker;
    worker.thread.reset(CreateThread(false));
    worker.listener = new Listener;
    if (Thread::Execute(worker.thread.get(), static_cast<Listener*>(worker.listener),
                        &Listener::Run) == 0) {
        // The platform refused the thread; as pthread_create says then.
        Common::Error error;
        error.AddPosixError(EAGAIN);
        throw Error(error);
    }
    return worker;
}

void ListenPool::GiveBack(ListenHolder worker) {
    if (_RunIdle.size() < _MaxIdle) {
        _RunIdle.push_back(std::move(worker));
        return;
    }
    worker.listener->Terminate();
    worker.thread.reset();  // joins
}

// The worker of one call, on _RunInUse for as long as the call waits. However
// the call is left (also by the driving thread's cancellation), the worker
// is given back only once it has finished the function.
class ListenPool::CallScope {
  public:
    CallScope(ListenPool& pool, ListenHolder worker, _tagRunParameters* record)
        : pool_(pool), record_(record) {
        pool_._RunInUse.push_back(std::move(worker));
    }
    ~CallScope() {
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        ListenHolder worker = std::move(pool_._RunInUse.back());
        pool_._RunInUse.pop_back();
        if (posted_)
            record_->Done.Wait();
        pool_.GiveBack(std::move(worker));
        if (!finished_)
            pool_._RunRecycle->Free(record_);
        pthread_setcancelstate(cancelState, nullptr);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    Listener& Worker() const { return *pool_._RunInUse.back().listener; }
    void Posted() { posted_ = true; }
    // The caller reads the record and gives it back itself.
    void Finished() { finished_ = true; }

  private:
    ListenPool& pool_;
    _tagRunParameters* record_;
    bool posted_ = false;
    bool finished_ = false;
};

QVA_CANCELLABLE_WAIT unsigned ListenPool::_Execute(unsigned (*function)(void*), void* data) {
    ListenHolder worker = TakeWorker();
    _tagRunParameters* const record = _RunRecycle->Alloc();
    record->Function = function;
    record->Data = data;
    record->Finished = 0;
    record->Done.Reset();
    record->Pool = this;
    record->Error = Common::Success;
    record->Result = 0;

    Common::Error terminated;
    {
        CallScope call(*this, std::move(worker), record);
        // A worker that is not terminated takes every item.
        const unsigned posted = call.Worker()._Async(&_RunFunctionStub, record);
        QVA_ASSERT(posted == 1);
        call.Posted();
        while (record->Finished == 0) {
            if (!WaitEvent()) {
                terminated = Common::Error(LINE_TAG, kListenerTerminatedError);
                break;
            }
            (void)RunOneEvent();
        }
        call.Finished();
    }
    // The function's own error comes first.
    const Common::Error error = record->Error.Code() != 0 ? record->Error : terminated;
    const unsigned result = record->Result;
    _RunRecycle->Free(record);
    if (error.Code() != 0)
        throw Error(error);
    return result;
}

QVA_CATCHES_CANCELLATION QVA_CANCELLABLE_WAIT unsigned ListenPool::_RunFunctionStub(void* raw) {
    auto* const record = static_cast<_tagRunParameters*>(raw);
    try {
        record->Result = record->Function(record->Data);
    } catch (abi::__forced_unwind&) {
        ForgetUnwoundFrames();
        record->Error = Common::Error(LINE_TAG, kListenerTerminatedError);
        record->Finished = 1;
        (void)record->Pool->_Async(nullptr, nullptr);
        record->Done.Set();
        throw;
    } catch (...) {
        record->Error = CurrentExceptionAsError();
    }
    record->Finished = 1;
    // Wakes the pool's WaitEvent; refused once the pool is terminated.
    (void)record->Pool->_Async(nullptr, nullptr);
    // The record is the pool's from here on.
    record->Done.Set();
    return 0;
}

}  // namespace Processor
