#include "processor/process/listen_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "common/semaphore.h"
#include "processor/process/caught_error.h"
#include "processor/utils/error.h"
#include "tests/support/test_worker.h"

namespace {

using Processor::AutoRef;
using Processor::ListenPool;
using Processor::ThreadId;
using QvaTest::kSafetyMs;

// Threads whose thread-local objects have been destroyed, that is threads that
// have ended (before they are joined).
class EndedThreads {
  public:
    static bool Has(ThreadId id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_.count(id) != 0;
    }
    // Called on a pool's worker: its end is noted.
    static void Watch() { thread_local Note note; }

  private:
    struct Note {
        ThreadId id = Processor::GetCurrentThreadId();
        ~Note() {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_.insert(id);
        }
    };
    static inline std::mutex mutex_;
    static inline std::set<ThreadId> ended_;
};

// Everything a test's functions share.
struct Calls {
    ListenPool* pool = nullptr;
    ThreadId worker[4] = {};
    ThreadId served = 0;  // where the item posted to the pool ran
    Semaphore ran{0};
    Semaphore nestedDone[2] = {Semaphore(0), Semaphore(0)};
};

unsigned Served(void* raw) {
    auto* calls = static_cast<Calls*>(raw);
    calls->served = Processor::GetCurrentThreadId();
    calls->ran.Signal();
    return 0;
}

// On the worker: posts an item to the pool and returns once the calling
// thread has run it while it waited.
unsigned PostAndWait(void* raw) {
    auto* calls = static_cast<Calls*>(raw);
    calls->worker[0] = Processor::GetCurrentThreadId();
    EXPECT_EQ(calls->pool->_Async(&Served, calls), 1u);
    calls->ran.Wait();
    return 42;
}

TEST(ListenPoolTest, ACallRunsOnAWorkerWhileTheCallerServesThePool) {
    AutoRef<ListenPool> pool(new ListenPool(1));
    Calls calls;
    calls.pool = pool;
    EXPECT_EQ(pool->_Execute(&PostAndWait, &calls), 42u);
    EXPECT_EQ(calls.served, Processor::GetCurrentThreadId());
    EXPECT_NE(calls.worker[0], Processor::GetCurrentThreadId());
    EXPECT_NE(calls.worker[0], 0);
    // The wake-up item of the call may still be queued.
    pool->RunWhileEvents();
}

TEST(ListenPoolTest, AnswersForEachOfItsInterfacesWithItself) {
    AutoRef<ListenPool> pool(new ListenPool(0));
    const void* self = static_cast<Processor::RefObject*>(static_cast<ListenPool*>(pool));
    const auto answer = [](const Processor::Interface* asked, auto* type) -> const void* {
        using T = std::remove_pointer_t<decltype(type)>;
        AutoRef<T> found = Processor::interface_cast<T>(asked);
        return static_cast<Processor::RefObject*>(static_cast<T*>(found));
    };
    const Processor::Interface* asked = static_cast<Processor::Serializer*>(pool);
    EXPECT_EQ(answer(asked, static_cast<ListenPool*>(nullptr)), self);
    EXPECT_EQ(answer(asked, static_cast<Processor::Listener*>(nullptr)), self);
    EXPECT_EQ(answer(asked, static_cast<Processor::Serializer*>(nullptr)), self);
    EXPECT_EQ(pool->GetInterfaceClass()->GetId(), 0x9B25BA10u);
    EXPECT_EQ(Processor::Listener::GetMetaClass()->GetId(), 0xAD15BA10u);

    AutoRef<Processor::Listener> listener(new Processor::Listener);
    asked = static_cast<Processor::Serializer*>(listener);
    EXPECT_EQ(answer(asked, static_cast<ListenPool*>(nullptr)), nullptr);
}

// Call `depth` records its worker and, below depth 2, nests call depth + 1
// through an item that the pool's thread serves while it waits.
template <int depth>
unsigned Nested(void* raw);

template <int depth>
unsigned NestedItem(void* raw) {
    auto* calls = static_cast<Calls*>(raw);
    EXPECT_EQ(calls->pool->_Execute(&Nested<depth + 1>, calls), unsigned(depth + 1));
    calls->nestedDone[depth].Signal();
    return 0;
}

template <int depth>
unsigned Nested(void* raw) {
    auto* calls = static_cast<Calls*>(raw);
    EndedThreads::Watch();
    calls->worker[depth] = Processor::GetCurrentThreadId();
    if constexpr (depth < 2) {
        EXPECT_EQ(calls->pool->_Async(&NestedItem<depth>, calls), 1u);
        // Not done before the nested call is: it runs inside this call.
        calls->nestedDone[depth].Wait();
    }
    return depth;
}

TEST(ListenPoolTest, NestedCallsTakeOneWorkerEachAndKeepOnlyTheIdleLimit) {
    AutoRef<ListenPool> pool(new ListenPool(2));
    Calls calls;
    calls.pool = pool;
    EXPECT_EQ(pool->_Execute(&Nested<0>, &calls), 0u);
    const ThreadId outer = calls.worker[0], middle = calls.worker[1], inner = calls.worker[2];
    EXPECT_NE(outer, middle);
    EXPECT_NE(middle, inner);
    EXPECT_NE(outer, inner);
    // The inner calls ended first and went idle; the outer one found the
    // idle stack full and its worker was terminated and joined.
    EXPECT_TRUE(EndedThreads::Has(outer));
    EXPECT_FALSE(EndedThreads::Has(middle));
    EXPECT_FALSE(EndedThreads::Has(inner));

    // The next call takes the most recently idle worker.
    EXPECT_EQ(pool->_Execute(&Nested<2>, &calls), 2u);
    EXPECT_EQ(calls.worker[2], middle);

    pool->RunWhileEvents();
    pool = nullptr;  // joins the idle workers
    EXPECT_TRUE(EndedThreads::Has(middle));
    EXPECT_TRUE(EndedThreads::Has(inner));
}

TEST(ListenPoolTest, WithoutIdleWorkersEachCallJoinsItsWorker) {
    AutoRef<ListenPool> pool(new ListenPool(0));
    Calls calls;
    calls.pool = pool;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pool->_Execute(&Nested<2>, &calls), 2u);
        EXPECT_TRUE(EndedThreads::Has(calls.worker[2]));
    }
    pool->RunWhileEvents();
}

TEST(ListenPoolTest, WhatTheFunctionThrowsReachesTheCaller) {
    AutoRef<ListenPool> pool(new ListenPool(1));
    const std::pair<unsigned (*)(void*), unsigned> cases[] = {
        {[](void*) -> unsigned { throw Processor::Error(LINE_TAG, 0x40007); }, 0x40007},
        {[](void*) -> unsigned { throw std::runtime_error("x"); },
         Processor::kForeignExceptionError},
    };
    for (const auto& [function, code] : cases) {
        try {
            (void)pool->_Execute(function, nullptr);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), code);
        }
        // The worker and the call record serve the next call afresh.
        EXPECT_EQ(pool->_Execute([](void*) -> unsigned { return 9; }, nullptr), 9u);
    }
    pool->RunWhileEvents();
}

// The pool is terminated by an item it serves while the call waits; the
// function returns (or fails) only once the calling thread has seen that.
struct Terminating {
    ListenPool* pool = nullptr;
    bool fail = false;
    Semaphore terminated{0};
    Semaphore finish{0};
};

TEST(ListenPoolTest, APoolTerminatedWhileACallWaitsEndsTheCall) {
    for (const bool fail : {false, true}) {
        AutoRef<ListenPool> pool(new ListenPool(1));
        Terminating context;
        context.pool = pool;
        context.fail = fail;
        unsigned code = 0;
        QvaTest::Worker caller([&] {
            try {
                (void)pool->_Execute(
                    [](void* raw) -> unsigned {
                        auto* c = static_cast<Terminating*>(raw);
                        EXPECT_EQ(c->pool->_Async(
                                      [](void* raw) -> unsigned {
                                          auto* c = static_cast<Terminating*>(raw);
                                          c->pool->Terminate();
                                          c->terminated.Signal();
                                          return 0;
                                      },
                                      c),
                                  1u);
                        c->finish.Wait();
                        if (c->fail)
                            throw Processor::Error(LINE_TAG, 0x40007);
                        return 5;
                    },
                    &context);
            } catch (const Common::Error& error) {
                code = error.Code();
            }
        });
        context.terminated.Wait();
        // Left: the wait for the worker to finish the function.
        caller.WaitUntilBlocked();
        context.finish.Signal();
        ASSERT_TRUE(caller.WaitDone(kSafetyMs));
        EXPECT_EQ(code, fail ? 0x40007u : Processor::kListenerTerminatedError) << fail;
        pool->RunWhileEvents();
    }
}

}  // namespace
