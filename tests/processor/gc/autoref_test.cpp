/*
 * Checks the owning references by stepping counts up and down and looking at what is left. Most
 * tests hand a tracker to an object, copy, move, reset or cast its holders, and then compare the
 * reference count or the number of destroyed objects. Raw pointers serve only to look at an object
 * that some holder keeps alive. The last two tests turn to an owner of uncounted objects and to an
 * object counted by hand.
 */
#include "processor/gc/autoref.h"

#include <gtest/gtest.h>

#include "tests/processor/gc/test_objects.h"

using Processor::AutoRef;
using Processor::ResultRef;
using test::Count;

namespace {

ResultRef<test::Item> MakeItem(test::Tracker* tracker) {
    return new test::Item(tracker);
}

// Returns a plain pointer, so reading a count through it adds none.
const Processor::Interface* AsInterface(test::Item* item) {
    return static_cast<Processor::BrowserItem*>(item);
}

}  // namespace

TEST(AutoRefTest, CopiesShareAndTheLastOneDestroys) {
    test::Tracker tracker;
    {
        AutoRef<test::Item> first(new test::Item(&tracker));
        AutoRef<test::Item> second = first;
        EXPECT_EQ(Count(AsInterface(first)), 2);
        AutoRef<test::Item> moved = std::move(second);
        // The move hands over the count of `second`: still 2, not 3.
        EXPECT_EQ(Count(AsInterface(first)), 2);
        EXPECT_EQ(static_cast<test::Item*>(second), nullptr);
    }
    EXPECT_EQ(tracker.destroyed, 1);
}

TEST(AutoRefTest, ResetToTheHeldPointerKeepsTheObject) {
    test::Tracker tracker;
    AutoRef<test::Item> ref(new test::Item(&tracker));
    // The argument is the pointer already held. Releasing it before capturing it again would take
    // the count from 1 to 0 and destroy the object.
    ref.Reset(ref);
    EXPECT_EQ(tracker.destroyed, 0);
    EXPECT_EQ(Count(AsInterface(ref)), 1);
    ref = nullptr;
    EXPECT_EQ(tracker.destroyed, 1);
}

TEST(AutoRefTest, TakesOverTheCountOfAResult) {
    test::Tracker tracker;
    ResultRef<test::Item> result = MakeItem(&tracker);
    // Borrowed, so it stays valid only while `result`, and later `ref`, holds the object.
    test::Item* raw = result;
    EXPECT_EQ(Count(AsInterface(raw)), 1);
    AutoRef<test::Item> ref(std::move(result));
    EXPECT_EQ(Count(AsInterface(raw)), 1);
    EXPECT_EQ(static_cast<test::Item*>(result), nullptr);

    // A result converted to a base interface keeps the one count too.
    AutoRef<Processor::BrowserItem> asBase = MakeItem(&tracker);
    EXPECT_EQ(Count(asBase), 1);
}

TEST(ResultRefTest, AdoptingConstructorTakesNoCount) {
    test::Tracker tracker;
    auto* item = new test::Item(&tracker);
    // Count 0 to 1 by hand. `adopted` takes this count over and its destructor releases it; had it
    // added one, the count would end at 1 and nothing would be destroyed.
    Processor::RefAccessor<test::Item>::Capture(item);
    { ResultRef<test::Item> adopted(item, true); }
    EXPECT_EQ(tracker.destroyed, 1);
}

TEST(InterfaceCastTest, LeavesCountsAloneWhenEmpty) {
    EXPECT_EQ(static_cast<Processor::Browser*>(Processor::interface_cast<Processor::Browser>(
                  static_cast<const Processor::Interface*>(nullptr))),
              nullptr);

    AutoRef<test::Item> item(new test::Item);
    EXPECT_EQ(static_cast<Processor::Browser*>(Processor::interface_cast<Processor::Browser>(item)),
              nullptr);
    EXPECT_EQ(Count(AsInterface(item)), 1);

    // A cast that succeeds holds a count of its own, hence 2 below; the failed one above left 1.
    ResultRef<Processor::TextInterface> text =
        Processor::interface_cast<Processor::TextInterface>(item);
    ASSERT_NE(static_cast<Processor::TextInterface*>(text), nullptr);
    EXPECT_EQ(Count(AsInterface(item)), 2);
    Processor::String out;
    EXPECT_TRUE(text->GetText(0, out, 0));
}

TEST(AutoDeleteTest, ResetDeletesTheHeldObject) {
    struct Plain {
        explicit Plain(int* deleted) : deleted(deleted) {}
        virtual ~Plain() { ++*deleted; }
        int* deleted;
    };
    int deleted = 0;
    Processor::AutoDelete<Plain> owner(new Plain(&deleted));
    owner.Reset(nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(static_cast<Plain*>(owner), nullptr);

    // A counted box shares one uncounted object between holders.
    {
        AutoRef<Processor::AutoDeleteRef<Plain>> box(
            new Processor::AutoDeleteRef<Plain>(new Plain(&deleted)));
        AutoRef<Processor::AutoDeleteRef<Plain>> other = box;
        // `other` still holds the box, so `deleted` stays at 1 until the block ends.
        box = nullptr;
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(RefObjectPublicTest, CountsByHand) {
    struct Router : Processor::RefObjectPublic {};
    // The count starts at 0 and goes 1, 2, 1, 0; the pointer is dead after the second Release.
    auto* router = new Router;
    router->Capture();
    router->Capture();
    EXPECT_EQ(router->GetRefCount(), 2);
    router->Release();
    router->Release();  // destroys; ASan reports a leak otherwise
}
