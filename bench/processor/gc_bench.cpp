// The cost of the object model: making, counting and dropping objects, and
// member and weak references with the collector in the plug-in's mode.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "processor/gc/gc.h"
#include "processor/gc/member_ref.h"
#include "processor/gc/weak_ref.h"

// Every allocation of the process is counted, so that a benchmark can show
// what the object model allocates per item besides the objects themselves.
namespace {
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* const block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
// The replacement pair frees what it allocated; the compiler cannot see that
// and would warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace {

// Reports the allocations made while the benchmark ran (by all its threads),
// per iteration.
class AllocationCounter {
  public:
    explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations.load()) {}
    ~AllocationCounter() {
        if (state_.thread_index() == 0)
            state_.counters["allocs/iter"] = benchmark::Counter(
                static_cast<double>(allocations.load() - start_),
                benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& state_;
    const std::int64_t start_;
};

using Processor::AutoRef;
using Processor::MemberRef;
using Processor::WeakRef;

class Node : public virtual Processor::RefObject {
  public:
    MemberRef<Node> next{this};
    MemberRef<Node> other{this};
};

void StartCollector() {
    Processor::GC::Run(Processor::GC::CollectOnRequest, 10000);  // as the plug-in does
}

// New object, two more holders, all dropped: destroyed and freed at once.
void BM_CreateCaptureRelease(benchmark::State& state) {
    StartCollector();
    for (auto _ : state) {
        AutoRef<Node> node(new Node);
        AutoRef<Node> second = node;
        AutoRef<Node> third = second;
        benchmark::DoNotOptimize(third);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateCaptureRelease)->Threads(1)->Threads(8)->UseRealTime();

// Counting alone on one object per thread.
void BM_CaptureRelease(benchmark::State& state) {
    StartCollector();
    const AutoRef<Node> node(new Node);
    for (auto _ : state) {
        AutoRef<Node> copy = node;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureRelease)->Threads(1)->Threads(8)->UseRealTime();

// A member link set and cleared between two live objects.
void BM_MemberLinkSetClear(benchmark::State& state) {
    StartCollector();
    const AutoRef<Node> owner(new Node), target(new Node);
    for (auto _ : state) {
        owner->next = target;
        owner->next = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberLinkSetClear)->Threads(1)->Threads(8)->UseRealTime();

// Three linked objects observed by a weak reference, converted once and
// dropped; every eighth group is left as a ring, and a pass runs every 1024
// groups (the plug-in would run one where a piece of work ends). One item is
// one group of three objects.
void BM_MemberLinkChurn(benchmark::State& state) {
    StartCollector();
    std::int64_t groups = 0;
    const AllocationCounter counter(state);
    for (auto _ : state) {
        AutoRef<Node> a(new Node), b(new Node), c(new Node);
        a->next = b;
        b->next = c;
        const WeakRef<Node> observer(c);
        benchmark::DoNotOptimize(observer.GetResultRef());
        if (groups % 8 == 0)
            c->next = a;
        if (++groups % 1024 == 0)
            Processor::GC::Clean();
    }
    Processor::GC::Clean();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberLinkChurn)->Threads(1)->Threads(8)->UseRealTime();

// One pass over live objects that own member links, with nothing to break:
// what a Clean costs the plug-in for every 1000 linked objects it holds.
void BM_PassOverLiveObjects(benchmark::State& state) {
    StartCollector();
    std::vector<AutoRef<Node>> nodes;
    for (int i = 0; i < 1000; ++i) {
        nodes.emplace_back(new Node);
        if (i > 0)
            nodes[i - 1]->next = nodes[i];
    }
    (void)Processor::GC::Iteration();  // files the links
    const AllocationCounter counter(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(Processor::GC::Iteration());
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PassOverLiveObjects);

}  // namespace
