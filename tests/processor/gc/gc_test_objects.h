// Counted objects linked by member references, and a fixture that leaves the
// collector as it found it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "processor/gc/gc.h"
#include "processor/gc/member_ref.h"
#include "processor/gc/weak_ref.h"

namespace test {

// Which nodes went, in order, and on which thread.
struct Graveyard {
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::mutex mutex;
    std::vector<int> order;
    std::thread::id lastThread;
};

// Links of class P to up to two other nodes.
template <Processor::MemberRefBase::PriorityValue P = Processor::MemberRefBase::Priority5>
class LinkedNode : public virtual Processor::RefObject {
  public:
    explicit LinkedNode(Graveyard* graveyard, int id = 0) : graveyard_(graveyard), id_(id) {
        ++graveyard_->made;
    }
    ~LinkedNode() override {
        {
            std::lock_guard<std::mutex> lock(graveyard_->mutex);
            graveyard_->order.push_back(id_);
            graveyard_->lastThread = std::this_thread::get_id();
        }
        ++graveyard_->destroyed;
    }

    int Id() const { return id_; }

    Processor::MemberRef<LinkedNode, P> next{this};
    Processor::MemberRef<LinkedNode, P> other{this};

  private:
    Graveyard* graveyard_;
    int id_;
};

using Node = LinkedNode<>;

// Each test sets the mode it needs; afterwards the collector is stopped and
// everything collectable is gone, as at the start of a process.
class CollectorTest : public testing::Test {
  protected:
    void SetUp() override { before_ = Processor::GC::GetStatistics(); }
    void TearDown() override {
        Processor::GC::Stop();
        Processor::GC::Clean();
        const Processor::GC::Statistics after = Processor::GC::GetStatistics();
        EXPECT_EQ(after.memberRefs, before_.memberRefs);
        EXPECT_EQ(after.owners, before_.owners);
        EXPECT_EQ(after.records, before_.records);
    }

    Processor::GC::Statistics before_{};
};

}  // namespace test
