/*
 * Checks that a shared pool exists only while someone holds it and that all holders at one time
 * get the same one. Pool counts its live instances, so creation and destruction can be seen from
 * outside. The first test walks through one lifetime step by step, and the second repeats it from
 * eight threads at once.
 */
#include "processor/process/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "processor/process/recycle.h"

namespace {

using Processor::AutoRef;

struct Record {
    int value = 0;
    Record* _Next = nullptr;
};

// Counts its instances, so that a test sees when the shared one goes.
class Pool : public Processor::RecyclePool<Record> {
  public:
    Pool() { ++alive; }
    ~Pool() override { --alive; }
    // Atomic because the threaded test can create and destroy pools on different threads.
    static inline std::atomic<int> alive{0};
};

using Shared = Processor::Singleton<Pool>;

TEST(SingletonTest, TheInstanceLivesExactlyAsLongAsItIsHeld) {
    ASSERT_EQ(Pool::alive, 0);
    AutoRef<Pool> first = Shared::GetInstance();
    AutoRef<Pool> second = Shared::GetInstance();
    EXPECT_EQ(static_cast<Pool*>(first), static_cast<Pool*>(second));
    EXPECT_EQ(Pool::alive, 1);

    // Records go back to the free list and come out again; the pool frees
    // those it holds when it goes.
    Record* record = first->Alloc();
    record->value = 7;
    first->Free(record);
    Record* again = second->Alloc();
    Record* fresh = second->Alloc();
    // One record was free, so the first Alloc must return it and the second must find another.
    // Taking it through second also shows that both references use one free list.
    EXPECT_EQ(again, record);
    EXPECT_NE(fresh, record);
    second->Free(again);
    second->Free(fresh);

    first = nullptr;
    EXPECT_EQ(Pool::alive, 1);
    second = nullptr;
    EXPECT_EQ(Pool::alive, 0);

    // The earlier instance is gone, so this call has to build a new one instead of handing out a
    // stale pointer.
    AutoRef<Pool> later = Shared::GetInstance();
    EXPECT_EQ(Pool::alive, 1);
}

TEST(SingletonTest, ThreadsTakingAndDroppingItAgreeOnOneInstanceAtATime) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // While a is held the instance cannot go, so b must match it. Both are dropped at
                // the end of each pass, so the count can reach zero while other threads are asking
                // for the instance.
                AutoRef<Pool> a = Shared::GetInstance();
                AutoRef<Pool> b = Shared::GetInstance();
                if (static_cast<Pool*>(a) != static_cast<Pool*>(b))
                    ++mismatches;
                Record* record = a->Alloc();
                b->Free(record);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(Pool::alive, 0);
}

}  // namespace
