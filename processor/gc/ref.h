// The counted base of every engine object.
//
// An object starts with a count of 0 and is handed at once to a smart reference
// (autoref.h), which makes the count 1. The last Release() asks the collector
// whether the object may go; the destructors then run on the releasing thread,
// and the memory block goes back through the collector, which may keep it until
// it is safe to reuse.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/atomic.h"

namespace Processor {

class RefObject;
template <class T, bool Counted>
struct RefAccessor;

namespace GC {
struct RefGCData;
struct RefObjectAccess;
}  // namespace GC

class RefObject {
  public:
    RefObject() noexcept = default;
    RefObject(const RefObject&) = delete;
    RefObject& operator=(const RefObject&) = delete;
    virtual ~RefObject();

    std::int64_t GetRefCount() const noexcept { return Common::atomic_read(_Ref); }

    // Blocks come from the global allocator and go back through the collector
    // (see the file comment).
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

  protected:
    void Capture() const noexcept { Common::atomic_increment(_Ref); }
    void Release() const;

    // Called when the count drops to 0. An override may decline to delete
    // (an object that has been captured again) and calls this one to let go.
    virtual void DeleteRefObject();
    bool DoReleaseObject();

    // Hooks into the collector.
    static bool _ReleaseObject(RefObject* object, bool destroying);
    static void _SetReleasedObjectPtr(void* block);
    static void _ReuseObject(RefObject* object);

  private:
    template <class T, bool Counted>
    friend struct RefAccessor;
    friend class RefObjectPublic;

    friend struct GC::RefObjectAccess;

    mutable Common::atomic_int64 _Ref{0};
    // The collector's per-object record; only the collector reads and writes it.
    std::atomic<GC::RefGCData*> gc_record_{nullptr};
};

// A counted object whose Capture() and Release() anyone may call, for code that
// manages the count by hand (callback registries, C-level handles).
class RefObjectPublic : public virtual RefObject {
  public:
    void Capture() const noexcept { RefObject::Capture(); }
    void Release() const { RefObject::Release(); }
};

// Null-safe counting for the smart references. The flag is true for every
// counted type.
template <class T, bool Counted = true>
struct RefAccessor {
    static void Capture(const T* object) noexcept {
        if (object != nullptr)
            static_cast<const RefObject*>(object)->Capture();
    }
    static void Release(const T* object) {
        if (object != nullptr)
            static_cast<const RefObject*>(object)->Release();
    }
};

}  // namespace Processor
