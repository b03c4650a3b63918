// Spreads state that every thread touches over a few shards, so that threads
// do not wait for each other on one lock. Internal to the collector.
#pragma once

namespace Processor::GC {

inline constexpr unsigned kThreadShards = 16;

// The calling thread's shard: threads take the shards in turn as they first
// ask, and keep theirs.
unsigned ThreadShard() noexcept;

}  // namespace Processor::GC
