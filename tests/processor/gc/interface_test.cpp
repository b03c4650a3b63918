/*
 * Checks how a counted object answers queries for its interfaces and what each step does to its
 * reference count, which the tests read with Count(). A query returns a metaclass together with an
 * essence, the pointer that metaclass understands, or nothing. An answer carries one count of its
 * own, so the tests hand it to a ResultRef or give it back with Release. New objects start at zero
 * and are normally held by an AutoRef first, whose end brings the count back to zero and destroys
 * them.
 */
#include "processor/gc/interface.h"

#include <gtest/gtest.h>

#include "processor/utils/browser.h"
#include "tests/processor/gc/test_objects.h"

using Processor::AutoRef;
using Processor::BrowserItem;
using Processor::Interface;
using Processor::ResultRef;
using Processor::TextInterface;
using test::Count;

namespace {

// An interface whose query asks only one of its two bases, as some
// interfaces of the system do.
class AskFirstOnly : public virtual Processor::TextInterface,
                     public virtual Processor::IfaceContainer {
    // IfaceContainer is inherited but not listed here, so a query for its id goes unanswered even
    // though the object has that base.
    PROCESSOR_INTERFACE(AskFirstOnly, 0x12345678, Processor::TextInterface)
};

class AskFirstOnlyImpl : public AskFirstOnly {
  public:
    // The query test never iterates, so a null iterator is enough.
    std::unique_ptr<Processor::InterfaceIterator> GetIterator(const Interface*) override {
        return nullptr;
    }
};

}  // namespace

TEST(RefObjectTest, CountsFromZeroAndLastReferenceDestroys) {
    test::Tracker tracker;
    // Held as a raw pointer so that the zero count can be seen before any reference exists.
    auto* item = new test::Item(&tracker);
    EXPECT_EQ(Count(item), 0);
    {
        AutoRef<test::Item> ref(item);
        EXPECT_EQ(Count(item), 1);
    }
    // The item is gone here, so the check reads the tracker, which was declared first and outlives
    // it.
    EXPECT_EQ(tracker.destroyed, 1);
}

TEST(RefObjectTest, InterfacesOfOneObjectShareOneCount) {
    AutoRef<test::Item> item(new test::Item);
    BrowserItem* asItem = item;
    TextInterface* asText = item;
    // Captured through one interface and released through the other: 1, 2, then 1 again. The count
    // left over belongs to the AutoRef.
    Processor::RefAccessor<BrowserItem>::Capture(asItem);
    EXPECT_EQ(Count(asText), 2);
    Processor::RefAccessor<TextInterface>::Release(asText);
    EXPECT_EQ(Count(asItem), 1);
}

TEST(RefObjectDeathTest, CountingErrorsStopTheProcess) {
    // Death tests run the statement in a child process, so the abort does not end the test run.
    // The item has count 0 and the Release has nothing to take away.
    EXPECT_DEATH(
        {
            test::Item item;
            Processor::RefAccessor<test::Item>::Release(&item);
        },
        "_Ref > 0");
    // The reverse error: the object is deleted while one captured count is still outstanding.
    EXPECT_DEATH(
        {
            auto* item = new test::Item;
            Processor::RefAccessor<test::Item>::Capture(item);
            delete static_cast<Processor::RefObject*>(static_cast<BrowserItem*>(item));
        },
        "_Ref == 0");
}

TEST(QueryTest, OwnIdAnswersTheObjectWithOneCount) {
    AutoRef<test::Item> item(new test::Item);
    const BrowserItem* asItem = item;
    {
        // The holder takes over the count that came with the answer, so the object stands at 2
        // inside this block and at 1 after it.
        ResultRef<Processor::MetaClass::MetaObject> answer =
            asItem->_QueryInterface(Processor::IfaceId::BrowserItem);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->metaclass, BrowserItem::GetMetaClass());
        // Both sides are compared as Interface pointers, since the addresses of different bases
        // within one object can differ.
        EXPECT_EQ(answer->metaclass->ToInterfaceUnsafe(answer->essence),
                  static_cast<const Interface*>(asItem));
        EXPECT_EQ(Count(asItem), 2);
    }
    EXPECT_EQ(Count(asItem), 1);
}

TEST(QueryTest, BasesAreAskedAsListedAndIdZeroNeverAnswers) {
    AutoRef<test::Item> item(new test::Item);
    struct Case {
        Processor::iface_id id;
        bool answered;
    };
    // Browser and IfaceContainer are not among the bases of Item. Interface is one, but its id is
    // zero and gets no answer.
    const Case cases[] = {
        {Processor::IfaceId::BrowserItem, true}, {Processor::IfaceId::CompareTree, true},
        {Processor::IfaceId::Compare, true},     {Processor::IfaceId::TextInterface, true},
        {Processor::IfaceId::Browser, false},    {Processor::IfaceId::IfaceContainer, false},
        {Processor::IfaceId::Interface, false},
    };
    for (const Case& c : cases) {
        ResultRef<Processor::MetaClass::MetaObject> answer = item->_QueryInterface(c.id);
        EXPECT_EQ(static_cast<bool>(answer), c.answered) << std::hex << c.id;
        if (answer) {
            EXPECT_EQ(answer->metaclass->GetId(), c.id);
        }
    }
    // Seven queries were made and four answered; each holder gave its count back at the end of its
    // pass, so the AutoRef's count is left.
    EXPECT_EQ(Count(static_cast<BrowserItem*>(item)), 1);

    AutoRef<AskFirstOnlyImpl> only(new AskFirstOnlyImpl);
    EXPECT_TRUE(ResultRef<Processor::MetaClass::MetaObject>(
        only->_QueryInterface(Processor::IfaceId::TextInterface)));
    EXPECT_FALSE(ResultRef<Processor::MetaClass::MetaObject>(
        only->_QueryInterface(Processor::IfaceId::IfaceContainer)));
}

TEST(QueryTest, InterfaceToInterfaceAddsExactlyOneCountOrNone) {
    EXPECT_EQ(
        Processor::__InterfaceToInterface<TextInterface>(static_cast<const Interface*>(nullptr)),
        nullptr);

    AutoRef<test::Item> item(new test::Item);
    const Interface* base = static_cast<BrowserItem*>(item);
    // A failed conversion must leave the count alone, because the caller gets null and has nothing
    // to release.
    EXPECT_EQ(Processor::__InterfaceToInterface<Processor::Browser>(base), nullptr);
    EXPECT_EQ(Count(base), 1);

    // The result is a raw pointer that owns one count. Without the Release below, the item would
    // stay at 1 after its AutoRef ends and leak.
    TextInterface* text = Processor::__InterfaceToInterface<TextInterface>(base);
    EXPECT_EQ(text, static_cast<TextInterface*>(item));
    EXPECT_EQ(Count(base), 2);
    Processor::RefAccessor<TextInterface>::Release(text);
}

TEST(MetaClassTest, NullEssenceIsHarmlessAndCopiesDoNotCount) {
    const Processor::MetaClass* meta = TextInterface::GetMetaClass();
    EXPECT_EQ(meta, Processor::InterfaceMetaClass<TextInterface>::GetInstance());
    meta->Capture(nullptr);
    meta->Release(nullptr);
    EXPECT_FALSE(meta->_QueryInterface(Processor::IfaceId::TextInterface, nullptr));
    EXPECT_EQ(meta->ToInterfaceUnsafe(nullptr), nullptr);

    AutoRef<test::Item> item(new test::Item);
    QueryResult answer = item->_QueryInterface(Processor::IfaceId::TextInterface);
    // Both results now stand for the same single count, so just one of them may go to a holder; a
    // second holder would release it twice.
    QueryResult copy = answer;
    EXPECT_EQ(Count(static_cast<BrowserItem*>(item)), 2);
    ResultRef<Processor::MetaClass::MetaObject> holder = copy;  // takes the one count over
    EXPECT_EQ(Count(static_cast<BrowserItem*>(item)), 2);
}

TEST(MetaClassTest, EachInterfaceReportsItsTableId) {
    using namespace Processor;
    // The ids are written out as numbers, so a changed constant fails here instead of changing the
    // expectation along with it.
    const std::pair<const MetaClass*, iface_id> table[] = {
        {Interface::GetMetaClass(), 0x00000000},
        {BatchDummyInterface::GetMetaClass(), 0xB6FB9A10},
        {Browser::GetMetaClass(), 0xA3580210},
        {BrowserItem::GetMetaClass(), 0x9E7B2E10},
        {ColorInterface::GetMetaClass(), 0xA0E68610},
        {Compare::GetMetaClass(), 0xA4F68610},
        {CompareTree::GetMetaClass(), 0xA4F0DA10},
        {Credential::GetMetaClass(), 0x8C780610},
        {IconInterface::GetMetaClass(), 0x98D0AE10},
        {IfaceContainer::GetMetaClass(), 0xA0122E10},
        {TextInterface::GetMetaClass(), 0xADA3DA10},
    };
    for (const auto& [meta, id] : table)
        EXPECT_EQ(meta->GetId(), id);
}
