// The 2.x writer's memory budget: its limit, block sizes and reuse, and the
// requests that wait for memory and what releases them.
#include <gtest/gtest.h>

#include "archive/stream2x/old_stream_budget.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/failing_allocation.h"
#include "tests/support/test_worker.h"

namespace {

using namespace archive_test;
using Archive::BufferUsurerImpl2;
using Archive::raw_data;

constexpr unsigned kLarge = 66560;
constexpr unsigned kAny = 0xFFFFFFFF;

TEST(OldStreamBudget, FivePercentOfMemoryAtMost50MiB) {
    struct Case {
        std::uint32_t total;
        std::uint32_t limit;
    };
    const Case cases[] = {
        {.total = 512u << 20, .limit = 26843545},
        {.total = 0xFFFFFFFF, .limit = 52428800},  // 4 GiB or more
        {.total = 1u << 30, .limit = 52428800},
        {.total = 100u << 20, .limit = 5242880},
        {.total = 99, .limit = 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Archive::CalculateMaxMemory(c.total), c.limit) << c.total;
    }
    EXPECT_LE(Archive::CalculateMaxMemory(), 52428800u);
}

TEST(OldStreamBudget, BlockSizeClassesAndReuse) {
    BufferUsurerImpl2 budget(10 << 20);
    struct Case {
        unsigned asked, length, capacity;
    };
    const Case cases[] = {
        {.asked = kAny, .length = kLarge, .capacity = kLarge},
        {.asked = 1, .length = 1, .capacity = 100},
        {.asked = 100, .length = 100, .capacity = 100},
        {.asked = 101, .length = 101, .capacity = kLarge},
        {.asked = 100000, .length = 100000, .capacity = 100000},
    };
    std::uint64_t used = 0;
    std::vector<std::unique_ptr<raw_data>> held;
    for (const Case& c : cases) {
        held.push_back(budget.Credit(nullptr, c.asked));
        EXPECT_EQ(held.back()->GetLength(), c.length) << c.asked;
        EXPECT_EQ(held.back()->GetSize(), c.capacity) << c.asked;
        EXPECT_EQ(held.back()->GetAllign(), 0u) << c.asked;
        used += c.capacity;
    }
    EXPECT_EQ(budget.GetUsed(), used);

    // A debited block stays counted and serves the next request of its class,
    // with the new length and no front reservation.
    raw_data* small = held[1].get();
    small->SetAllign(7);
    budget.Debit(std::move(held[1]));
    auto again = budget.Credit(nullptr, 3);
    EXPECT_EQ(again.get(), small);
    EXPECT_EQ(again->GetLength(), 3u);
    EXPECT_EQ(again->GetAllign(), 0u);

    // A large request no cached block can hold gets a new block; the cached
    // one stays for a later request that fits.
    raw_data* large = held[0].get();
    budget.Debit(std::move(held[0]));
    auto bigger = budget.Credit(nullptr, 70000);
    EXPECT_NE(bigger.get(), large);
    EXPECT_EQ(bigger->GetSize(), 70000u);
    EXPECT_EQ(budget.Credit(nullptr, 500).get(), large);

    held.clear();
    again.reset();
    bigger.reset();
    EXPECT_EQ(budget.GetUsed(), 0u);
}

TEST(OldStreamBudget, AWaitingRequestIsReleasedByDebitFreeAndPriority) {
    enum class Release { Debit, Free, Priority };
    for (const Release release : {Release::Debit, Release::Free, Release::Priority}) {
        SCOPED_TRACE(static_cast<int>(release));
        BufferUsurerImpl2 budget(2 * kLarge);
        StringSink requester;
        auto a = budget.Credit(nullptr, kAny);
        auto b = budget.Credit(nullptr, kAny);

        std::unique_ptr<raw_data> got;
        QvaTest::Worker waiter([&] { got = budget.Credit(&requester, kAny); });
        waiter.WaitUntilBlocked();
        EXPECT_FALSE(waiter.Done());

        switch (release) {
            case Release::Debit:
                budget.Debit(std::move(a));
                break;
            case Release::Free:
                a.reset();
                break;
            case Release::Priority:
                budget.SetHightPriorityChunk(&requester);
                break;
        }
        ASSERT_TRUE(waiter.WaitDone(QvaTest::kSafetyMs));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->GetLength(), kLarge);
    }
}

TEST(OldStreamBudget, TheHighPriorityChunkGoesBeyondTheLimitByOneMiB) {
    BufferUsurerImpl2 budget(kLarge);
    StringSink head;
    budget.SetHightPriorityChunk(&head);
    auto first = budget.Credit(nullptr, kAny);
    auto beyond = budget.Credit(&head, kAny);  // at once: within limit + 1 MiB
    EXPECT_EQ(budget.GetUsed(), 2u * kLarge);

    // Beyond the allowance even the high-priority chunk waits.
    std::unique_ptr<raw_data> huge;
    QvaTest::Worker waiter([&] { huge = budget.Credit(&head, 2 << 20); });
    waiter.WaitUntilBlocked();
    EXPECT_FALSE(waiter.Done());
    first.reset();
    beyond.reset();
    ASSERT_TRUE(waiter.WaitDone(QvaTest::kSafetyMs));
    EXPECT_EQ(huge->GetSize(), 2u << 20);
}

// With nothing else in flight these requests would wait for ever if the
// budget did not check itself again after freeing cached blocks, or if it
// held a request above the limit back while it alone could run.
TEST(OldStreamBudget, NothingInFlightMeansNoWait) {
    {
        BufferUsurerImpl2 budget(kLarge + 50);
        budget.Debit(budget.Credit(nullptr, 1));  // a cached small block
        EXPECT_EQ(budget.Credit(nullptr, kAny)->GetLength(), kLarge);
    }
    {
        BufferUsurerImpl2 budget(100000);
        budget.Debit(budget.Credit(nullptr, kAny));  // cached, too small below
        EXPECT_EQ(budget.Credit(nullptr, 200000)->GetSize(), 200000u);
    }
    {
        BufferUsurerImpl2 budget(1000);
        EXPECT_EQ(budget.Credit(nullptr, 70000)->GetSize(), 70000u);
    }
}

// Memory that cannot be had fails that request alone: no exception reaches
// the thread that asked, the amount goes back to the budget, and the next
// request is served.
TEST(OldStreamBudget, AFailedAllocationFailsOnlyItsRequest) {
    BufferUsurerImpl2 budget(10 << 20);
    {
        FailOneAllocation fail;
        std::unique_ptr<raw_data> block;
        EXPECT_NO_THROW(block = budget.Credit(nullptr, kAny));
        EXPECT_EQ(block, nullptr);
        EXPECT_TRUE(fail.Failed());
    }
    EXPECT_EQ(budget.GetUsed(), 0u);
    auto block = budget.Credit(nullptr, kAny);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(budget.GetUsed(), kLarge);
}

}  // namespace
