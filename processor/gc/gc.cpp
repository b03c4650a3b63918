#include "processor/gc/gc.h"

#include <cstdint>
#include <new>

#include "processor/gc/collector.h"

namespace Processor::GC {

namespace {

// The collector lives in static storage and is never destroyed: objects
// released while the library unloads, after every other static object is
// gone, still reach it. It holds one count on itself, so it is never
// released either.
Collector& TheCollector() {
    alignas(Collector) static unsigned char storage[sizeof(Collector)];
    static Collector* const collector = [] {
        auto* const made = ::new (storage) Collector();
        RefAccessor<Collector>::Capture(made);
        return made;
    }();
    return *collector;
}

// Made before every static object of the library with default priority and
// destroyed after all of them. At load it makes the collector; at unload it
// runs the last passes and stops the collector, so that its thread is gone
// before the library's code is.
struct Control {
    Control() { (void)TheCollector(); }
    ~Control() {
        Collector& collector = TheCollector();
        collector.Clean();
        collector.Stop();
        RefObjectAccess::ClosePool();
    }
};

__attribute__((init_priority(101))) Control control;

}  // namespace

void Run(Mode mode, unsigned long ms) {
    TheCollector().Run(mode, ms);
}

void SetTimeout(unsigned long ms) {
    TheCollector().SetTimeout(ms);
}

void Wait() {
    TheCollector().Wait();
}

void Clean() {
    TheCollector().Clean();
}

bool Iteration() {
    return TheCollector().Iteration();
}

void Stop() {
    TheCollector().Stop();
}

Statistics GetStatistics() {
    return TheCollector().GetStatistics();
}

std::int32_t GetRefCount(std::span<const RefObject* const> objects) noexcept {
    std::int64_t sum = 0;
    for (const RefObject* object : objects) {
        if (object == nullptr)
            continue;
        const std::int64_t count = object->GetRefCount();
        if (count == 0)
            return -1;
        sum += count;
    }
    return sum > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(sum);
}

void RemoveObjectMembers(RefObject* object) {
    TheCollector().RemoveObjectMembers(object);
}

bool ReleaseObject(RefObject* object, bool destroying) {
    return TheCollector().ReleaseObject(object, destroying);
}

void SetRemovedObjectPtr(void* block) noexcept {
    TheCollector().SetRemovedObjectPtr(block);
}

void ReuseObject(RefObject* object) {
    TheCollector().ReuseObject(object);
}

void AddMemberRef(MemberRefBase* member) {
    TheCollector().AddMemberRef(member);
}

void RemoveMemberRef(MemberRefBase* member) {
    TheCollector().RemoveMemberRef(member);
}

void AddWeakRef(WeakRefBase* ref) {
    TheCollector().AddWeakRef(ref);
}

void RemoveWeakRef(WeakRefBase* ref) {
    TheCollector().RemoveWeakRef(ref);
}

ResultRef<RefObject> MemberRefToAutoRef(const MemberRefBase* member) {
    return TheCollector().MemberRefToAutoRef(member);
}

ResultRef<RefObject> WeakRefToAutoRef(const WeakRefBase* ref) {
    return TheCollector().WeakRefToAutoRef(ref);
}

}  // namespace Processor::GC
