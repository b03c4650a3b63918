#include "common/event_log.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/event_line.h"
#include "common/mutex.h"
#include "common/semaphore.h"

namespace Common {

namespace {

std::atomic<std::int32_t> traceLevel{EventDebug};

// How many dispatches are running on this thread (a sink may raise events).
thread_local int dispatchDepth = 0;

// The registered sinks of one channel.
//
// A dispatch takes the current set and calls its sinks without holding a
// lock, so a sink may raise events or change the registration. Changes build
// a new set. Removing a sink waits until every dispatch that still holds the
// old set has finished: the old set tells the remover when its last holder
// lets go.
template <class Sink>
class SinkChannel {
  public:
    void Add(Sink sink) {
        Locker<Mutex> lock(mutex_);
        std::vector<Sink> sinks = sinks_ ? sinks_->sinks : std::vector<Sink>();
        const auto at = std::lower_bound(sinks.begin(), sinks.end(), sink, Before);
        if (at != sinks.end() && *at == sink) {
            return;
        }
        sinks.insert(at, sink);
        sinks_ = MakeSet(std::move(sinks));
    }

    void Remove(Sink sink) {
        Semaphore lastHolderGone(0);
        {
            Locker<Mutex> lock(mutex_);
            if (!sinks_) {
                return;
            }
            std::vector<Sink> sinks = sinks_->sinks;
            const auto at = std::lower_bound(sinks.begin(), sinks.end(), sink, Before);
            if (at == sinks.end() || *at != sink) {
                return;
            }
            sinks.erase(at);
            std::shared_ptr<const Set> old = std::exchange(sinks_, MakeSet(std::move(sinks)));
            // On a thread that is inside a dispatch, that dispatch may hold the
            // old set itself: waiting for it would never end.
            if (dispatchDepth > 0) {
                return;
            }
            old->lastHolderGone = &lastHolderGone;
        }
        lastHolderGone.Wait();
    }

    template <class Text>
    void Dispatch(EventLevel level, unsigned module, unsigned code, Text text, void* data,
                  unsigned dataSize) {
        std::shared_ptr<const Set> current;
        {
            Locker<Mutex> lock(mutex_);
            current = sinks_;
        }
        if (!current) {
            return;
        }
        struct Depth {
            Depth() { ++dispatchDepth; }
            ~Depth() { --dispatchDepth; }
        } depth;
        for (const Sink sink : current->sinks) {
            sink(level, module, code, text, data, dataSize);
        }
    }

    // Drops every registered sink without waiting for a dispatch under way
    // (it keeps its own reference to the set).
    void DropAll() {
        Locker<Mutex> lock(mutex_);
        sinks_.reset();
    }

  private:
    struct Set {
        std::vector<Sink> sinks;  // ascending by address, each once
        // Signalled when the set is freed; set by a remover that waits.
        mutable Semaphore* lastHolderGone = nullptr;
    };

    static bool Before(Sink a, Sink b) {
        return std::less<const void*>()(reinterpret_cast<const void*>(a),
                                        reinterpret_cast<const void*>(b));
    }

    static std::shared_ptr<const Set> MakeSet(std::vector<Sink> sinks) {
        if (sinks.empty()) {
            return nullptr;
        }
        return std::shared_ptr<const Set>(new Set{std::move(sinks)}, [](const Set* set) {
            Semaphore* signal = set->lastHolderGone;
            delete set;
            if (signal != nullptr) {
                signal->Signal();
            }
        });
    }

    Mutex mutex_;
    std::shared_ptr<const Set> sinks_;  // null when no sink is registered
};

// The channels live in static storage and are never destroyed, so events
// raised by other static objects' destructors still find them.
template <class Sink>
SinkChannel<Sink>& Channel() {
    alignas(SinkChannel<Sink>) static unsigned char storage[sizeof(SinkChannel<Sink>)];
    static SinkChannel<Sink>* const channel = new (storage) SinkChannel<Sink>();
    return *channel;
}

// The channels themselves outlive everything, but the sets they hold are
// released when the library is unloaded or the process ends: a plug-in that
// registered its sink and is unloaded leaves nothing behind. An event raised
// after that reaches the default sink only.
struct SinkSetsRelease {
    ~SinkSetsRelease() {
        Channel<EventSinkW>().DropAll();
        Channel<EventSinkA>().DropAll();
    }
} sinkSetsRelease;

bool Passes(EventLevel level) noexcept {
    return level >= traceLevel.load(std::memory_order_relaxed);
}

template <class Sink>
Sink DefaultSink(Sink& exported) noexcept {
    return std::atomic_ref<Sink>(exported).load(std::memory_order_acquire);
}

}  // namespace

QVA_EXPORT EventSinkW _EventFuncW = DefaultEventTraceW;
QVA_EXPORT EventSinkA _EventFuncA = DefaultEventTraceA;

void SetTraceLevel(EventLevel level) noexcept {
    traceLevel.store(level, std::memory_order_relaxed);
}

EventLevel GetTraceLevel() noexcept {
    return static_cast<EventLevel>(traceLevel.load(std::memory_order_relaxed));
}

void Event(EventLevel level, unsigned module, unsigned code, const char16_t* text, void* data,
           unsigned dataSize) {
    if (!Passes(level)) {
        return;
    }
    if (const EventSinkW sink = DefaultSink(_EventFuncW)) {
        sink(level, module, code, text, data, dataSize);
    }
    Channel<EventSinkW>().Dispatch(level, module, code, text, data, dataSize);
}

void Event(EventLevel level, unsigned module, unsigned code, const char* text, void* data,
           unsigned dataSize) {
    if (!Passes(level)) {
        return;
    }
    if (const EventSinkA sink = DefaultSink(_EventFuncA)) {
        sink(level, module, code, text, data, dataSize);
    }
    Channel<EventSinkA>().Dispatch(level, module, code, text, data, dataSize);
}

void AddEventFuncW(EventSinkW sink) {
    Channel<EventSinkW>().Add(sink);
}

void AddEventFuncA(EventSinkA sink) {
    Channel<EventSinkA>().Add(sink);
}

void RemoveEventFuncW(EventSinkW sink) {
    Channel<EventSinkW>().Remove(sink);
}

void RemoveEventFuncA(EventSinkA sink) {
    Channel<EventSinkA>().Remove(sink);
}

void DefaultEventTraceW(EventLevel level, unsigned module, unsigned code, const char16_t* text,
                        void* /*data*/, unsigned /*dataSize*/) {
    EventToDebug(level, module, code, text);
}

void DefaultEventTraceA(EventLevel level, unsigned module, unsigned code, const char* text,
                        void* /*data*/, unsigned /*dataSize*/) {
    EventToDebug(level, module, code, text);
}

}  // namespace Common
