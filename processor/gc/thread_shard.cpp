#include "processor/gc/thread_shard.h"

#include <atomic>

namespace Processor::GC {

unsigned ThreadShard() noexcept {
    static std::atomic<unsigned> next{0};
    // Trivially destructible: nothing stays registered for the thread's exit.
    thread_local const unsigned shard = next.fetch_add(1) % kThreadShards;
    return shard;
}

}  // namespace Processor::GC
