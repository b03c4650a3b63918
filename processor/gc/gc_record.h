// The collector's record of one object, and the collector's access to the
// object's count and record slot. Internal to the collector.
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/gc/gc_list.h"
#include "processor/gc/ref.h"

namespace Processor::GC {

// Made for an object when it first gets a weak reference or is the owner or
// target of a member reference; given back to the pool (record_pool.h) when
// the object is destroyed. The object's record slot points to it.
//
// As a list node it sits in the processor's list of owners (or its list of
// owners chosen for breaking) while it owns filed member references.
struct RefGCData : ListNode {
    // Flag bits. Bits 0-7 hold the low bits of the pass that last took the
    // snapshot value.
    static constexpr std::uint64_t kPassBits = 0xFF;
    static constexpr std::uint64_t kValueSpecified = std::uint64_t{1} << 27;
    // Cleared by every change that could make the snapshot value wrong: a
    // pass trusts a value only while this is still set.
    static constexpr std::uint64_t kValueValid = std::uint64_t{1} << 28;
    // Chosen for breaking: not alive for weak references any more.
    static constexpr std::uint64_t kDeleting = std::uint64_t{1} << 29;
    // Its count reached zero and it is being (or has been) destroyed.
    static constexpr std::uint64_t kReleased = std::uint64_t{1} << 30;

    explicit RefGCData(RefObject* owner) noexcept : object(owner) {}

    // A pooled record made ready for another object, as if new.
    void Reuse(RefObject* owner) noexcept {
        QVA_ASSERT(!Linked() && weakLinks.Empty() && memberLinks.Empty());
        // Relaxed: the record reaches other threads only through the object's
        // record slot, which is stored with release order.
        flags.store(0, std::memory_order_relaxed);
        value = 0;
        object = owner;
    }

    bool IsAlive() const noexcept { return (flags.load() & (kDeleting | kReleased)) == 0; }
    bool IsValueSpecified(std::uint32_t pass) const noexcept {
        const std::uint64_t f = flags.load();
        return (f & kValueSpecified) != 0 && (f & kPassBits) == (pass & kPassBits);
    }
    bool IsValueValid() const noexcept { return (flags.load() & kValueValid) != 0; }
    // Marks the value as taken in this pass and trusted, before it is read.
    void ValidateValue(std::uint32_t pass) noexcept {
        flags.fetch_and(~kPassBits);
        flags.fetch_or((pass & kPassBits) | kValueSpecified | kValueValid);
    }
    // Returns the flags as they were.
    std::uint64_t InvalidateValue() noexcept { return flags.fetch_and(~kValueValid); }

    std::atomic<std::uint64_t> flags{0};
    std::int64_t value = 0;  // the snapshot value of the current pass
    ListNode weakLinks;      // the weak references to the object
    ListNode memberLinks;    // the filed member references the object owns
    // Null once the object is gone while a pass still holds the record.
    RefObject* object;
    RefGCData* nextPooled = nullptr;  // while the record waits in the pool
};

// What the collector may do with a counted object.
struct RefObjectAccess {
    static RefGCData* Record(const RefObject* object) noexcept {
        return object->gc_record_.load(std::memory_order_acquire);
    }
    // The object's record, made now when it has none.
    static RefGCData* EnsureRecord(RefObject* object);
    // Empties the slot of an object being destroyed and frees its record.
    static void DeleteRecord(RefObject* object) noexcept;
    // Empties the slot; the record is freed later with FreeRecord.
    static void DetachRecord(RefObject* object) noexcept {
        object->gc_record_.store(nullptr, std::memory_order_release);
    }
    // Gives the record back to the pool.
    static void FreeRecord(RefGCData* record) noexcept;
    // Records that belong to objects (or to a pass that still holds them).
    static std::int64_t RecordCount() noexcept;
    // Records kept for reuse.
    static std::int64_t PooledRecordCount() noexcept;
    // At unload: frees the pooled records, and from then on every record
    // given back.
    static void ClosePool() noexcept;

    static std::int64_t Count(const RefObject* object) noexcept { return object->_Ref.load(); }
    static void Capture(const RefObject* object) noexcept { object->Capture(); }
    // Captures unless the count is 0 already: an object whose last reference
    // has gone is never taken up again, so that exactly one thread, the one
    // that dropped the count to 0, destroys it.
    static bool CaptureUnlessReleased(const RefObject* object) noexcept {
        std::int64_t count = object->_Ref.load();
        while (count > 0) {
            if (object->_Ref.compare_exchange_weak(count, count + 1))
                return true;
        }
        return false;
    }
    static void Release(const RefObject* object) { object->Release(); }
};

}  // namespace Processor::GC
