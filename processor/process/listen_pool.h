// A listener that runs each synchronous call on a worker thread of a pool and,
// while the call runs, serves the items posted to itself on the calling
// thread.
//
// A pool is driven by one thread. A call may nest: an item the pool serves
// while it waits may call the pool again, which takes another worker. Workers
// that end a call stay idle for reuse, up to the pool's limit; the others are
// terminated and joined. Before destroying a pool its owner runs
// RunWhileEvents: the wake-up item of the last call may still be queued.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "processor/process/listener.h"
#include "processor/process/thread.h"

namespace Processor {

class ListenPool : public Listener {
    PROCESSOR_INTERFACE(ListenPool, IfaceId::ListenPool, Listener)

    // A worker: its thread (joined when the holder lets it go) and the
    // listener that loops on it.
    struct ListenHolder {
        std::unique_ptr<Thread> thread;
        AutoRef<Listener> listener;
    };

    // One call handed to a worker.
    struct _tagRunParameters {
        unsigned (*Function)(void*) = nullptr;
        void* Data = nullptr;
        std::atomic<unsigned> Finished{0};  // 1 once the function has returned
        ::Event Done{false, false};         // set last by the worker
        ListenPool* Pool = nullptr;
        Common::Error Error;
        unsigned Result = 0;
        _tagRunParameters* _Next = nullptr;
    };

    // Keeps at most `maxIdle` idle workers.
    explicit ListenPool(unsigned maxIdle);
    // Terminates and joins the idle workers. No call may be running.
    ~ListenPool() override;

    // Runs the function on a worker and waits for it, serving this pool's own
    // queue meanwhile. Throws what the function raised; a pool terminated
    // while the call waits throws kListenerTerminatedError once the function
    // has returned (unless the function failed itself).
    unsigned _Execute(unsigned (*function)(void*), void* data) override;

    // The worker's side of a call; answers 0.
    static unsigned _RunFunctionStub(void* record);

  private:
    class CallScope;

    ListenHolder TakeWorker();
    void GiveBack(ListenHolder worker);

    std::vector<ListenHolder> _RunInUse;  // innermost call on top
    std::vector<ListenHolder> _RunIdle;   // most recently used on top
    const unsigned _MaxIdle;
    AutoRef<Recycle<_tagRunParameters>> _RunRecycle;
};

}  // namespace Processor
