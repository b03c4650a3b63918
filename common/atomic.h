// Atomic operations on signed 64-bit counters (reference counts, sequence
// numbers). Each change is one locked read-modify-write.
#pragma once

#include <atomic>
#include <cstdint>

namespace Common {

using atomic_int64 = std::atomic<std::int64_t>;

// Return the new value.
inline std::int64_t atomic_increment(atomic_int64& v) noexcept {
    return v.fetch_add(1) + 1;
}
inline std::int64_t atomic_decrement(atomic_int64& v) noexcept {
    return v.fetch_sub(1) - 1;
}

inline void atomic_assign(atomic_int64& v, std::int64_t x) noexcept {
    v.exchange(x);
}

// Stores `exchange` when v equals `comparand`; returns v's previous value.
inline std::int64_t atomic_compare_exchange(atomic_int64& v, std::int64_t exchange,
                                            std::int64_t comparand) noexcept {
    v.compare_exchange_strong(comparand, exchange);
    return comparand;
}

inline void atomic_or(atomic_int64& v, std::int64_t x) noexcept {
    v.fetch_or(x);
}
inline void atomic_and(atomic_int64& v, std::int64_t x) noexcept {
    v.fetch_and(x);
}
inline std::int64_t atomic_read(const atomic_int64& v) noexcept {
    return v.load(std::memory_order_relaxed);
}

}  // namespace Common
