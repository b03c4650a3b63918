// The data area's memory budget: its maximum, block sizes and pooling, the
// priority writer's allowance, and every way a waiting request is released,
// including the two that must not wait at all.
#include <gtest/gtest.h>

#include "archive/data_area/data_budget.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/failing_allocation.h"
#include "tests/support/test_worker.h"

namespace {

using Archive::BufferUsurerImpl;
using Archive::raw_data;

constexpr unsigned kLarge = 0x10400;

TEST(DataBudget, TenPercentOfMemoryAtMost120MiB) {
    struct Case {
        std::uint32_t total, maximum;
    };
    const Case cases[] = {
        {.total = 1258291200, .maximum = 0x7800000},
        {.total = 0xFFFFFFFF, .maximum = 0x7800000},
        {.total = 1000000000, .maximum = 100000000},
        {.total = 1000000099, .maximum = 100000000},  // the remainder is dropped first
        {.total = 99, .maximum = 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Archive::CalculateDataMemory(c.total), c.maximum) << c.total;
    }
    BufferUsurerImpl budget(100000001);
    EXPECT_EQ(budget.GetNormalLimit(), 50000000u);
    EXPECT_EQ(budget.GetPriorityLimit(), 100000000u);
}

TEST(DataBudget, SizeClassesAndPoolReuse) {
    BufferUsurerImpl budget(8 << 20);
    struct Case {
        unsigned asked, length, capacity;
    };
    const Case cases[] = {
        {.asked = 1, .length = 1, .capacity = 100},
        {.asked = 100, .length = 100, .capacity = 100},
        {.asked = 101, .length = 101, .capacity = kLarge},
        {.asked = 0x103FF, .length = 0x103FF, .capacity = kLarge},
        {.asked = kLarge, .length = kLarge, .capacity = kLarge},
        {.asked = 0x20000, .length = 0x20000, .capacity = 0x20000},
        {.asked = 0xFFFFFFFF, .length = kLarge, .capacity = kLarge},
    };
    std::vector<std::unique_ptr<raw_data>> held;
    std::uint64_t used = 0;
    for (const Case& c : cases) {
        held.push_back(budget.Credit(nullptr, c.asked));
        ASSERT_NE(held.back(), nullptr);
        EXPECT_EQ(held.back()->GetLength(), c.length) << c.asked;
        EXPECT_EQ(held.back()->GetSize(), c.capacity) << c.asked;
        used += c.capacity;
    }
    EXPECT_EQ(budget.GetUsed(), used);

    // A pooled small block serves any request up to 100 bytes; a pooled
    // default block any from 101 to its capacity, but not one byte more.
    raw_data* small = held[0].get();
    raw_data* large = held[2].get();
    small->SetAllign(5);
    budget.Debit(std::move(held[0]));
    budget.Debit(std::move(held[2]));
    EXPECT_EQ(budget.GetUsed(), used);  // pooled blocks stay counted
    auto tooBig = budget.Credit(nullptr, kLarge + 1);
    EXPECT_NE(tooBig.get(), large);
    auto reusedSmall = budget.Credit(nullptr, 60);
    EXPECT_EQ(reusedSmall.get(), small);
    EXPECT_EQ(reusedSmall->GetLength(), 60u);
    EXPECT_EQ(reusedSmall->GetAllign(), 0u);
    auto reusedLarge = budget.Credit(nullptr, 101);
    EXPECT_EQ(reusedLarge.get(), large);
    EXPECT_EQ(reusedLarge->GetLength(), 101u);

    held.clear();
    tooBig.reset();
    reusedSmall.reset();
    reusedLarge.reset();
    EXPECT_EQ(budget.GetUsed(), 0u);
    EXPECT_LE(budget.GetHighWater(), budget.GetPriorityLimit());
}

// A budget of four default blocks: two for anyone, four for the priority writer.
class FullBudget : public ::testing::Test {
  protected:
    BufferUsurerImpl budget_{4 * kLarge};
    archive_test::StringSink stream_;  // a writer, by its address
    Archive::FileWriter* const writer_ = &stream_;
    std::unique_ptr<raw_data> first_ = budget_.Credit(nullptr, kLarge);
    std::unique_ptr<raw_data> second_ = budget_.Credit(nullptr, kLarge);
    std::unique_ptr<raw_data> got_;

    // Asks for one more default block on a helper thread, which must wait.
    template <class Release>
    void ExpectWaitsUntil(Archive::FileWriter* requester, Release release) {
        QvaTest::Worker worker([&] { got_ = budget_.Credit(requester, kLarge); });
        worker.WaitUntilBlocked();
        EXPECT_FALSE(worker.Done());
        release();
        ASSERT_TRUE(worker.WaitDone(QvaTest::kSafetyMs));
        EXPECT_NE(got_, nullptr);
    }
};

TEST_F(FullBudget, AWaiterIsReleasedByAReturnedBlock) {
    ExpectWaitsUntil(nullptr, [&] { budget_.Debit(std::move(first_)); });
}

TEST_F(FullBudget, AWaiterIsReleasedByADestroyedBlock) {
    ExpectWaitsUntil(nullptr, [&] { first_.reset(); });
}

TEST_F(FullBudget, AWaiterIsReleasedWhenItBecomesThePriorityWriter) {
    ExpectWaitsUntil(writer_, [&] { budget_.SetHightPriorityChunk(writer_); });
    // The priority writer may go up to the whole maximum without waiting.
    EXPECT_NE(budget_.Credit(writer_, kLarge), nullptr);
    EXPECT_EQ(budget_.GetHighWater(), 4u * kLarge);
}

// Blocks the output has written and pooled still count against the normal
// limit when a later writer reuses them: taking them freely let later streams
// hold the whole budget while the stream the output waited on starved.
TEST_F(FullBudget, PooledBlocksAreKeptForThePriorityWriter) {
    budget_.SetHightPriorityChunk(writer_);
    budget_.Debit(budget_.Credit(writer_, kLarge));
    budget_.Debit(budget_.Credit(writer_, kLarge));
    ExpectWaitsUntil(nullptr, [&] {
        // The priority writer is served from the pool without waiting.
        auto pooled = budget_.Credit(writer_, kLarge);
        EXPECT_NE(pooled, nullptr);
        budget_.Debit(std::move(pooled));
        first_.reset();
    });
}

// A finished writer's address may be reused by a new writer before the output
// moves on: the new writer must not inherit the allowance.
TEST_F(FullBudget, APriorityDroppedByItsWriterIsNotInherited) {
    budget_.SetHightPriorityChunk(writer_);
    archive_test::StringSink other;
    budget_.DropPriority(&other);  // not the priority writer: changes nothing
    EXPECT_NE(budget_.Credit(writer_, kLarge), nullptr);
    budget_.DropPriority(writer_);
    ExpectWaitsUntil(writer_, [&] { second_.reset(); });
}

TEST(DataBudget, FreedPoolMemoryThatSufficesIsUsedWithoutWaiting) {
    // Normal limit 150,000: one block in use and one pooled. A request the
    // pooled block cannot hold frees it, which leaves room: it must not wait
    // for a wake-up nobody will send.
    BufferUsurerImpl budget(300000);
    auto kept = budget.Credit(nullptr, kLarge);
    budget.Debit(budget.Credit(nullptr, kLarge));
    std::unique_ptr<raw_data> got;
    QvaTest::Worker worker([&] { got = budget.Credit(nullptr, kLarge + 1); });
    ASSERT_TRUE(worker.WaitDone(QvaTest::kSafetyMs));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(budget.GetUsed(), kLarge + kLarge + 1u);
}

TEST(DataBudget, ARequestAboveTheLimitIsServedOnceNothingElseIsHeld) {
    BufferUsurerImpl budget(4 * kLarge);
    // Nothing held (pooled blocks are given up): served at once.
    budget.Debit(budget.Credit(nullptr, 100));
    auto huge = budget.Credit(nullptr, 16 * kLarge);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->GetSize(), 16u * kLarge);

    // While something else is held it waits for that to come back.
    std::unique_ptr<raw_data> again;
    QvaTest::Worker worker([&] { again = budget.Credit(nullptr, 16 * kLarge); });
    worker.WaitUntilBlocked();
    EXPECT_FALSE(worker.Done());
    huge.reset();
    ASSERT_TRUE(worker.WaitDone(QvaTest::kSafetyMs));
    EXPECT_NE(again, nullptr);
}

// Memory that cannot be had fails that request alone: nothing is thrown, the
// amount goes back to the budget, and the next request is served.
TEST(DataBudget, AFailedAllocationFailsOnlyItsRequest) {
    BufferUsurerImpl budget(8 << 20);
    {
        archive_test::FailOneAllocation fail;
        EXPECT_EQ(budget.Credit(nullptr, 0x20000), nullptr);
        EXPECT_TRUE(fail.Failed());
    }
    EXPECT_EQ(budget.GetUsed(), 0u);
    auto block = budget.Credit(nullptr, 0x20000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(budget.GetUsed(), 0x20000u);
}

}  // namespace
