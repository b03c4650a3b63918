// The process-wide collector.
//
// Reference counting destroys an object, and returns its memory, as soon as
// its last reference goes. The collector adds what counting alone cannot do:
// it clears weak references when their object goes (weak_ref.h), and its
// passes find groups of objects that only member references among themselves
// keep alive (member_ref.h) and break them.
//
// When passes run depends on the mode given to Run. Before Run, and after
// Stop, passes run only when Clean or Iteration is called.
#pragma once

#include <cstdint>
#include <span>

#include "processor/gc/autoref.h"

namespace Processor {

class MemberRefBase;
class WeakRefBase;

namespace GC {

enum Mode : std::int32_t {
    // On the collector's own thread, at the lowest priority, after each
    // timeout and whenever Wait or Clean asks for it.
    CollectOnThread = 0,
    // Inside the reference operations, on the calling thread, at most once per
    // timeout of process time, while other work remains.
    CollectInHooks = 1,
    // Only in Clean, Iteration and Stop. The mode of the plug-in, which should
    // call Clean (or Iteration) where a long piece of work ends.
    CollectOnRequest = 2,
};

// Starts the collector in a mode, with a timeout in milliseconds. While it
// runs, further calls change nothing (neither mode nor timeout).
void Run(Mode mode, unsigned long ms);
// Changes the timeout at any time.
void SetTimeout(unsigned long ms);
// On the collector's thread: returns after one full cycle of passes that
// began after the call (or once the collector has stopped). In the other
// modes, and when not running, it returns at once.
void Wait();
// Runs passes until one finds no work left (on the collector's thread, by
// Wait, when that runs): every group that only member references held when
// Clean was called is broken when it returns, unless the group was reached
// again meanwhile. While other threads keep making new work, it stops after a
// bounded number of passes.
void Clean();
// One pass on the calling thread; true while work remains.
bool Iteration();
// Stops the collector after a final full collection (on the collector's
// thread in mode 0, else on the calling thread). Nothing when not running.
void Stop();

// What the collector keeps, for tests and diagnostics.
struct Statistics {
    std::int64_t memberRefs;     // registered member references
    std::int64_t owners;         // objects whose filed member references are listed
    std::int64_t records;        // per-object records in use
    std::int64_t pooledRecords;  // records kept for reuse (at most 1001 a thread shard)
};
Statistics GetStatistics();

// The sum of the counts of the objects (null ones skipped), or -1 at the
// first object whose count is 0. For diagnostics.
std::int32_t GetRefCount(std::span<const RefObject* const> objects) noexcept;

// Takes an object whose member references have all been removed out of the
// collector's list of owners ahead of the next pass. The object must have
// been known to the collector (it owned or was the target of a member
// reference, or had a weak reference); nothing in the engine needs this.
void RemoveObjectMembers(RefObject* object);

// Hooks of the object model.

// Asked when an object's count has dropped to 0 (destroying false): true when
// it may be destroyed now, false to leave it alone (it was revived through a
// weak reference, or is in hand already). Told again from the destructor
// (destroying true).
bool ReleaseObject(RefObject* object, bool destroying);
// Takes the memory block of a destroyed object (or of a member reference
// made on its own) and frees it.
void SetRemovedObjectPtr(void* block) noexcept;
// A released object whose owner declined to destroy it lives again.
void ReuseObject(RefObject* object);

void AddMemberRef(MemberRefBase* member);
void RemoveMemberRef(MemberRefBase* member);
void AddWeakRef(WeakRefBase* ref);
void RemoveWeakRef(WeakRefBase* ref);
ResultRef<RefObject> MemberRefToAutoRef(const MemberRefBase* member);
ResultRef<RefObject> WeakRefToAutoRef(const WeakRefBase* ref);

}  // namespace GC
}  // namespace Processor
