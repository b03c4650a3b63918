// Member references: an owner's counted link to an object it keeps.
//
// The collector knows every member reference, so it can find groups of
// objects that only member references among themselves keep alive and break
// them: it resets one link at a time (the highest priority class first, and
// within a class the later-made link first) until ordinary counting destroys
// the group. An owner therefore sees an empty member reference once the
// collector has broken its link.
//
// A member reference must live inside its owner (a data member of the owning
// object, or memory the owner frees before its own destruction ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "processor/gc/autoref.h"
#include "processor/gc/gc_list.h"

namespace Processor {

namespace GC {
class MemberRefProcessor;
}

class MemberRefBase : private GC::ListNode {
  public:
    // The priority class of a link: links of a higher class are broken first.
    // Every link of the system uses class 5.
    enum PriorityValue : unsigned {
        Priority0,
        Priority1,
        Priority2,
        Priority3,
        Priority4,
        Priority5,
        Priority6,
        Priority7,
    };
    using ResetFunction = void (*)(MemberRefBase*);

    // Registers the link when owner and target are both set.
    MemberRefBase(const RefObject* owner, RefObject* target, ResetFunction reset,
                  PriorityValue priority);
    ~MemberRefBase() { Unregister(); }
    MemberRefBase(const MemberRefBase&) = delete;
    MemberRefBase& operator=(const MemberRefBase&) = delete;

    void Register();
    void Unregister();
    // Stores the target, then registers the link.
    void SetRefObject(RefObject* target) {
        target_.store(target);
        Register();
    }
    void CleanRefObject() { Unregister(); }

    // A counted reference to the target; empty when there is none or the
    // collector has broken the link.
    ResultRef<RefObject> MemberRefToAutoRef() const;

    // The ordering word of a new link: a process-wide creation sequence in
    // bits 0-26 (wrapping after 2^27 links) and the class in bits 29-31.
    static std::uint64_t GetActualPriority(PriorityValue priority) noexcept;

    // Blocks of member references go back through the collector.
    static void operator delete(void* block) noexcept;

  private:
    friend class GC::MemberRefProcessor;

    RefObject* const owner_;
    std::atomic<RefObject*> target_;
    const ResetFunction reset_;
    // GetActualPriority's word; bit 28 is the collector's (filed under the
    // owner).
    std::atomic<std::uint64_t> priority_;
    std::uint8_t shard_ = 0;  // the collector's list of new links it went to

    static std::atomic<std::int64_t> _Counter;
};

// An owner's counted reference to a T, known to the collector.
template <class T, MemberRefBase::PriorityValue P = MemberRefBase::Priority5>
class MemberRef : public MemberRefBase {
  public:
    // The owner is the counted object that holds this member.
    template <class Owner>
    explicit MemberRef(const Owner* owner, T* object = nullptr)
        : MemberRefBase(static_cast<const RefObject*>(owner), ToRefObject(object), &__Reset, P),
          object_(object) {
        RefAccessor<T>::Capture(object);
    }
    ~MemberRef() {
        CleanRefObject();
        RefAccessor<T>::Release(std::exchange(object_, nullptr));
    }
    MemberRef(const MemberRef&) = delete;
    MemberRef& operator=(const MemberRef&) = delete;

    // Holds object instead of the previous one (which is released).
    T* Reset(T* object) {
        CleanRefObject();
        RefAccessor<T>::Capture(object);
        RefAccessor<T>::Release(std::exchange(object_, object));
        SetRefObject(ToRefObject(object));
        return object;
    }
    MemberRef& operator=(T* object) {
        Reset(object);
        return *this;
    }

    // Drops the held object: the collector calls this to break the link.
    void _Reset() {
        CleanRefObject();
        // Releasing may destroy the owner, and this member with it: last.
        RefAccessor<T>::Release(std::exchange(object_, nullptr));
    }
    static void __Reset(MemberRefBase* base) { static_cast<MemberRef*>(base)->_Reset(); }

    // A counted reference to the object; empty when none is held or the
    // collector has broken the link.
    ResultRef<T> GetResultRef() const {
        T* const object = object_;
        if (object == nullptr)
            return nullptr;
        const AutoRef<RefObject> held = MemberRefToAutoRef();
        return held ? ResultRef<T>(object) : ResultRef<T>(nullptr);
    }
    ResultRef<T> operator->() const { return GetResultRef(); }
    ResultRef<T> operator*() const { return GetResultRef(); }

    // Whether an object is held.
    explicit operator bool() const { return object_ != nullptr; }

  private:
    static RefObject* ToRefObject(T* object) {
        return object == nullptr ? nullptr : static_cast<RefObject*>(object);
    }

    // Used by the owner's thread, and by the collector only once nothing can
    // reach the owner any more.
    T* object_;
};

// The member's object asked for interface T.
template <class T, class U, MemberRefBase::PriorityValue P>
ResultRef<T> interface_cast(const MemberRef<U, P>& member) {
    const AutoRef<U> held = member.GetResultRef();
    return interface_cast<T>(held);
}

}  // namespace Processor
