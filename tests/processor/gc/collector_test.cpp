#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "processor/gc/gc.h"
#include "tests/processor/gc/gc_test_objects.h"

namespace {

using Processor::AutoRef;
using Processor::ResultRef;
using Processor::WeakRef;
using test::Graveyard;
using test::Node;
using testing::ElementsAre;

// A ring a -> b -> c -> a of member references; the nodes' members are made
// in the order a, b, c, so c's link is the newest.
struct Ring {
    explicit Ring(Graveyard* graveyard)
        : a(new Node(graveyard, 1)), b(new Node(graveyard, 2)), c(new Node(graveyard, 3)) {
        a->next = b;
        b->next = c;
        c->next = a;
    }
    AutoRef<Node> a, b, c;
};

class CycleTest : public test::CollectorTest {};

TEST_F(CycleTest, ARingWithoutOutsideReferencesIsBrokenByClean) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    WeakRef<Node> observer;
    {
        Ring ring(&graveyard);
        observer = ring.b;
    }
    EXPECT_EQ(graveyard.destroyed, 0);  // counting alone cannot free a ring
    EXPECT_TRUE(observer.GetResultRef() != nullptr);

    Processor::GC::Clean();
    // The newest link (c -> a) is broken first; counting does the rest.
    EXPECT_THAT(graveyard.order, ElementsAre(1, 2, 3));
    EXPECT_FALSE(observer);  // cleared when its object went
    EXPECT_EQ(observer.GetResultRef(), nullptr);
    EXPECT_FALSE(Processor::GC::Iteration());
}

TEST_F(CycleTest, OneOutsideReferenceKeepsTheWholeRing) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    AutoRef<Node> held;
    {
        Ring ring(&graveyard);
        held = ring.b;
    }
    Processor::GC::Clean();
    EXPECT_EQ(graveyard.destroyed, 0);
    ResultRef<Node> next = held->next.GetResultRef();  // c
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next->next.GetResultRef(), nullptr);  // a
    EXPECT_EQ(next->next->next.GetResultRef(), held);
    next = nullptr;

    held = nullptr;
    EXPECT_TRUE(Processor::GC::Iteration());
    EXPECT_EQ(graveyard.destroyed, 3);
}

TEST_F(CycleTest, TheCollectorThreadBreaksARingInMode0) {
    Processor::GC::Run(Processor::GC::CollectOnThread, 10000);
    Graveyard graveyard;
    { Ring ring(&graveyard); }
    Processor::GC::Wait();  // one full cycle of the collector's thread
    EXPECT_EQ(graveyard.destroyed, 3);
    EXPECT_NE(graveyard.lastThread, std::this_thread::get_id());

    { Ring ring(&graveyard); }
    Processor::GC::Clean();  // in mode 0: a cycle of the thread as well
    EXPECT_EQ(graveyard.destroyed, 6);
}

TEST_F(CycleTest, PassesRunInsideTheHooksInMode1) {
    Processor::GC::Run(Processor::GC::CollectInHooks, 0);
    Graveyard graveyard;
    { Ring ring(&graveyard); }
    // A new link is new work: the hook that registers it runs a pass.
    AutoRef<Node> other(new Node(&graveyard));
    other->next = other;
    EXPECT_EQ(graveyard.destroyed, 3);
    other->next = nullptr;
}

TEST_F(CycleTest, ACycleHangingFromAHeldChainSurvivesUntilTheChainGoes) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    constexpr int kLength = 200;
    std::vector<AutoRef<Node>> nodes;
    for (int i = 0; i < kLength; ++i)
        nodes.emplace_back(new Node(&graveyard, i));
    // Links registered in a shuffled order, so that the collector's list of
    // owners is not in chain order: marking the chain as held must spread.
    std::vector<int> order(kLength - 1);
    for (int i = 0; i < kLength - 1; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const int i : order)
        nodes[i]->next = nodes[i + 1];
    nodes[kLength - 1]->next = nodes[kLength / 2];  // the tail loops back
    AutoRef<Node> root = nodes[0];
    nodes.clear();

    Processor::GC::Clean();
    EXPECT_EQ(graveyard.destroyed, 0);
    root = nullptr;  // the chain's head goes by counting, the loop stays
    EXPECT_EQ(graveyard.destroyed, kLength / 2);
    Processor::GC::Clean();
    EXPECT_EQ(graveyard.destroyed, kLength);
}

TEST_F(CycleTest, LinksOfClass0AreBrokenOnlyByAFullCollection) {
    using LowNode = test::LinkedNode<Processor::MemberRefBase::Priority0>;
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    {
        AutoRef<LowNode> a(new LowNode(&graveyard)), b(new LowNode(&graveyard));
        a->next = b;
        b->next = a;
    }
    Processor::GC::Clean();
    EXPECT_EQ(graveyard.destroyed, 0);
    Processor::GC::Stop();  // ends with a full collection
    EXPECT_EQ(graveyard.destroyed, 2);
}

TEST_F(CycleTest, LinksChangedBeforeAPassLeaveNoTrace) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    const Processor::GC::Statistics start = Processor::GC::GetStatistics();
    Graveyard graveyard;
    AutoRef<Node> owner(new Node(&graveyard)), x(new Node(&graveyard)), y(new Node(&graveyard));

    owner->next = x;
    owner->next = nullptr;  // registered and removed before any pass
    EXPECT_EQ(Processor::GC::GetStatistics().memberRefs, start.memberRefs);
    EXPECT_FALSE(Processor::GC::Iteration());
    EXPECT_EQ(Processor::GC::GetStatistics().owners, start.owners);

    owner->next = x;
    owner->next = y;  // pointed elsewhere before a pass: one link
    EXPECT_EQ(Processor::GC::GetStatistics().memberRefs, start.memberRefs + 1);
    EXPECT_FALSE(Processor::GC::Iteration());  // files it; nothing to break
    EXPECT_EQ(Processor::GC::GetStatistics().owners, start.owners + 1);
    EXPECT_EQ(owner->next.GetResultRef(), y);

    owner->next = nullptr;  // a filed link goes at once
    EXPECT_EQ(Processor::GC::GetStatistics().memberRefs, start.memberRefs);
    EXPECT_FALSE(Processor::GC::Iteration());
    EXPECT_EQ(Processor::GC::GetStatistics().owners, start.owners);
}

TEST_F(CycleTest, CollectorControlCallsThatChangeNothing) {
    Processor::GC::Wait();  // not running: returns at once
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Processor::GC::Run(Processor::GC::CollectOnThread, 1);  // running: no change
    Processor::GC::Wait();                                  // mode 2 has no thread to wait for
    Graveyard graveyard;
    { Ring ring(&graveyard); }
    Processor::GC::SetTimeout(1);
    Processor::GC::Wait();
    EXPECT_EQ(graveyard.destroyed, 0);  // no thread ran a pass
    Processor::GC::Stop();
    EXPECT_EQ(graveyard.destroyed, 3);
    Processor::GC::Stop();  // not running: nothing
}

TEST_F(CycleTest, RecordsOfGoneObjectsArePooledUpToALimitAndTakenAgain) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    // Each object gets a record through its weak reference and keeps it.
    const auto makeObserved = [&](int count) {
        std::vector<AutoRef<Node>> nodes;
        for (int i = 0; i < count; ++i) {
            nodes.emplace_back(new Node(&graveyard));
            const WeakRef<Node> observer(nodes.back());
        }
        return nodes;
    };
    // Records pooled by other threads stay where they are once these are taken.
    const std::int64_t elsewhere = std::max<std::int64_t>(before_.pooledRecords - 1500, 0);
    std::vector<AutoRef<Node>> nodes = makeObserved(1500);
    EXPECT_EQ(Processor::GC::GetStatistics().records, before_.records + 1500);
    EXPECT_EQ(Processor::GC::GetStatistics().pooledRecords, elsewhere);

    nodes.clear();
    EXPECT_EQ(Processor::GC::GetStatistics().records, before_.records);
    EXPECT_EQ(Processor::GC::GetStatistics().pooledRecords, elsewhere + 1001);  // 499 freed

    nodes = makeObserved(1000);
    EXPECT_EQ(Processor::GC::GetStatistics().pooledRecords, elsewhere + 1);
    for (const AutoRef<Node>& node : nodes) {
        // A record taken again starts as new: the object is alive to weak references.
        const WeakRef<Node> observer(node);
        EXPECT_EQ(observer.GetResultRef(), node);
    }
}

TEST_F(CycleTest, AnOwnerWithoutLinksLeavesTheOwnersListAheadOfAPass) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    Graveyard graveyard;
    AutoRef<Node> owner(new Node(&graveyard)), target(new Node(&graveyard));
    owner->next = target;
    EXPECT_FALSE(Processor::GC::Iteration());  // files the link
    EXPECT_EQ(Processor::GC::GetStatistics().owners, before_.owners + 1);
    EXPECT_DEATH(Processor::GC::RemoveObjectMembers(owner), "memberLinks.Empty");

    owner->next = nullptr;
    EXPECT_EQ(Processor::GC::GetStatistics().owners, before_.owners + 1);  // until a pass
    Processor::GC::RemoveObjectMembers(owner);
    EXPECT_EQ(Processor::GC::GetStatistics().owners, before_.owners);
    Processor::GC::RemoveObjectMembers(owner);  // not listed: nothing to do

    AutoRef<Node> unknown(new Node(&graveyard));
    EXPECT_DEATH(Processor::GC::RemoveObjectMembers(unknown), "record != nullptr");
}

TEST(RefCountTest, SumsTheCountsOfASetOrFindsOneAtZero) {
    Graveyard graveyard;
    const AutoRef<Node> once(new Node(&graveyard));
    const AutoRef<Node> twice(new Node(&graveyard));
    const AutoRef<Node> second = twice;
    auto* const fresh = new Node(&graveyard);  // count 0 until held
    const Processor::RefObject* const a = once;
    const Processor::RefObject* const b = twice;
    const Processor::RefObject* const zero = fresh;
    struct Case {
        std::vector<const Processor::RefObject*> objects;
        std::int32_t sum;
    };
    const Case cases[] = {
        {.objects = {}, .sum = 0},
        {.objects = {a, b}, .sum = 3},
        {.objects = {nullptr, b, nullptr}, .sum = 2},
        {.objects = {a, zero, b}, .sum = -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Processor::GC::GetRefCount(c.objects), c.sum) << c.objects.size();
    const AutoRef<Node> held(fresh);
}

TEST(MemberRefTest, PriorityWordsCarryTheClassAndASequence) {
    const std::uint64_t first =
        Processor::MemberRefBase::GetActualPriority(Processor::MemberRefBase::Priority5);
    const std::uint64_t second =
        Processor::MemberRefBase::GetActualPriority(Processor::MemberRefBase::Priority5);
    EXPECT_EQ(first >> 27, 0xA0000000u >> 27);
    EXPECT_EQ(second, first + 1);
}

}  // namespace
