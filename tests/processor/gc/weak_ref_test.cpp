/*
 * Shows that weak references leave an object's count alone and stop handing out strong references
 * once that count has reached zero, even while the destructor is still running. Nodes report their
 * end to a Graveyard, and Introspective writes what its destructor saw into a Seen that outlives
 * it.
 */
#include <gtest/gtest.h>

#include "tests/processor/gc/gc_test_objects.h"

namespace {

using Processor::AutoRef;
using Processor::ResultRef;
using Processor::WeakRef;
using test::Graveyard;
using test::Node;

class WeakRefTest : public test::CollectorTest {};

std::int64_t Count(const Node* node) {
    return node->GetRefCount();
}

TEST_F(WeakRefTest, ObservesWithoutKeepingAndIsEmptyOnceTheObjectIsGone) {
    Graveyard graveyard;
    AutoRef<Node> node(new Node(&graveyard));
    WeakRef<Node> weak(node);
    WeakRef<Node> copy(weak);
    WeakRef<Node> assigned;
    assigned = node;
    // Construction, copying and assignment each made a weak reference, and none of the three added
    // a count.
    EXPECT_EQ(Count(node), 1);
    {
        const ResultRef<Node> strong = weak.GetResultRef();
        EXPECT_EQ(strong, node);
        EXPECT_EQ(Count(node), 2);
    }
    EXPECT_EQ(Count(node), 1);

    node = nullptr;
    EXPECT_EQ(graveyard.destroyed, 1);
    for (const WeakRef<Node>* observer : {&weak, &copy, &assigned}) {
        EXPECT_FALSE(*observer);  // cleared when the object went
        EXPECT_EQ(observer->GetResultRef(), nullptr);
    }
}

// An object that, while it is destroyed, asks weak references for itself.
class Introspective : public virtual Processor::RefObject {
  public:
    // Both flags start as true, so the checks pass only if the destructor ran and wrote false.
    struct Seen {
        bool earlier = true;
        bool late = true;
    };
    explicit Introspective(Seen* seen) : seen_(seen) {}
    ~Introspective() override {
        seen_->earlier = observer_ != nullptr && observer_->GetResultRef() != nullptr;
        // Made when the count is already zero: it must yield nothing, and its own end must not
        // disturb the destruction under way.
        const WeakRef<Introspective> late(this);
        seen_->late = late.GetResultRef() != nullptr;
    }
    // Not owned; the observer has to outlive the object, because the destructor reads through this
    // pointer.
    WeakRef<Introspective>* observer_ = nullptr;

  private:
    Seen* seen_;
};

TEST_F(WeakRefTest, NeverRevivesAnObjectWhoseCountReachedZero) {
    for (const bool observed : {true, false}) {  // with and without a record before
        SCOPED_TRACE(observed ? "observed" : "not observed before");
        Introspective::Seen seen;
        WeakRef<Introspective> observer;
        {
            AutoRef<Introspective> object(new Introspective(&seen));
            if (observed) {
                observer = object;
                object->observer_ = &observer;
            }
        }
        EXPECT_FALSE(seen.earlier);
        EXPECT_FALSE(seen.late);
        EXPECT_FALSE(observer);
    }
}

}  // namespace
