// The collector's side of the object model: it decides when a released
// object may be destroyed and when its memory block goes back.
//
// Until cycle collection is in place this is plain reference counting: every
// object may go as soon as its count drops to 0, and blocks are freed at once.
#pragma once

namespace Processor {

class RefObject;

namespace GC {

// Asked on the last release (destroying == false): true when the object may be
// destroyed now. Told again from the destructor (destroying == true).
bool ReleaseObject(RefObject* object, bool destroying);

// Takes the memory block of a destroyed object and frees it, now or later.
void SetRemovedObjectPtr(void* block) noexcept;

// An object that has been resurrected after its count reached 0.
void ReuseObject(RefObject* object);

}  // namespace GC
}  // namespace Processor
