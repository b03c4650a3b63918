// Eight threads make, link, publish, observe and drop objects while passes
// run, and everything made is destroyed in the end. Run under the sanitizers.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/processor/gc/gc_test_objects.h"

namespace {

using Processor::AutoRef;
using Processor::ResultRef;
using Processor::WeakRef;
using test::Node;

constexpr int kThreads = 8;
constexpr auto kDuration = std::chrono::milliseconds(1200);

// Objects the threads hand to each other. A group's links are set before it
// is published and never changed afterwards (only the collector breaks the
// links of groups nobody can reach), so that reading them needs no lock.
struct Exchange {
    std::mutex mutex;
    std::array<AutoRef<Node>, 64> slots;
    test::Graveyard graveyard;

    AutoRef<Node> Take(std::size_t at) {
        std::lock_guard<std::mutex> lock(mutex);
        return slots[at % slots.size()];
    }
    void Put(std::size_t at, Node* node) {
        AutoRef<Node> replaced;  // released outside the lock
        std::lock_guard<std::mutex> lock(mutex);
        replaced = slots[at % slots.size()];
        slots[at % slots.size()] = node;
    }
};

void Churn(Exchange& exchange, unsigned seed, bool runPasses) {
    std::mt19937 random(seed);
    std::array<WeakRef<Node>, 16> observers;
    const auto end = std::chrono::steady_clock::now() + kDuration;
    while (std::chrono::steady_clock::now() < end) {
        AutoRef<Node> a(new Node(&exchange.graveyard)), b(new Node(&exchange.graveyard)),
            c(new Node(&exchange.graveyard));
        a->next = b;
        b->next = c;
        switch (random() % 3) {
            case 0:
                c->next = a;  // a ring
                break;
            case 1:
                c->next = c;  // a loop on itself
                break;
            default:
                break;  // a chain
        }
        const AutoRef<Node> older = exchange.Take(random());
        if (older)
            a->other = older;  // hangs on a group of another thread
        exchange.Put(random(), random() % 2 ? a : c);

        observers[random() % observers.size()] = random() % 2 ? b : older;
        const AutoRef<Node> seen = observers[random() % observers.size()];
        if (seen) {
            const ResultRef<Node> next = seen->next.GetResultRef();
            if (next)
                (void)next->other.GetResultRef();
        }
        if (runPasses && random() % 32 == 0)
            (void)Processor::GC::Iteration();
    }
}

class ChurnTest : public test::CollectorTest {
  protected:
    void RunChurn(bool threadsRunPasses) {
        Exchange exchange;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back(Churn, std::ref(exchange), 1000u + i, threadsRunPasses);
        for (std::thread& thread : threads)
            thread.join();
        for (AutoRef<Node>& slot : exchange.slots)
            slot = nullptr;
        Processor::GC::Clean();
        EXPECT_GT(exchange.graveyard.made, 1000);
        EXPECT_EQ(exchange.graveyard.destroyed, exchange.graveyard.made);
    }
};

TEST_F(ChurnTest, EightThreadsWithPassesOnRequest) {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);
    RunChurn(true);
}

TEST_F(ChurnTest, EightThreadsWithTheCollectorThread) {
    Processor::GC::Run(Processor::GC::CollectOnThread, 1);
    RunChurn(false);
}

}  // namespace
