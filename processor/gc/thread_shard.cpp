#include "processor/gc/thread_shard.h"

#include <atomic>

namespace Processor::GC {

unsigned ThreadShard() noexcept {
    static std::atomic<unsigned> next{0};
    // Constant-initialised and trivially destructible: no guard on the way,
    // and nothing stays registered for the thread's exit. 0 means not yet
    // assigned.
    thread_local unsigned shardPlusOne = 0;
    if (shardPlusOne == 0)
        shardPlusOne = next.fetch_add(1, std::memory_order_relaxed) % kThreadShards + 1;
    return shardPlusOne - 1;
}

}  // namespace Processor::GC
