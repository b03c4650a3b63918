// Weak references: observe an object without keeping it alive.
//
// A weak reference converts to a counted reference while the object lives.
// Once the object's count has reached zero it converts to nothing, and the
// collector clears it before the object's memory goes.
#pragma once

#include <atomic>

#include "processor/gc/autoref.h"
#include "processor/gc/gc_list.h"

namespace Processor {

namespace GC {
class WeakRegistry;
}

class WeakRefBase : private GC::ListNode {
  public:
    using ResetFunction = void (*)(WeakRefBase*);

    // Registers the reference when the target is set.
    WeakRefBase(RefObject* target, ResetFunction reset);
    ~WeakRefBase() { Unregister(); }
    WeakRefBase(const WeakRefBase&) = delete;
    WeakRefBase& operator=(const WeakRefBase&) = delete;

    void Register();
    void Unregister();
    // Stores the target, then registers the reference.
    void SetRefObject(RefObject* target) {
        target_.store(target);
        Register();
    }
    void CleanRefObject() { Unregister(); }

    // A counted reference to the target; empty when there is none or it is
    // gone or going.
    ResultRef<RefObject> WeakRefToAutoRef() const;

  protected:
    RefObject* GetRefObject() const noexcept { return target_.load(); }

  private:
    friend class GC::WeakRegistry;

    std::atomic<RefObject*> target_;
    const ResetFunction reset_;
};

template <class T>
class WeakRef : public WeakRefBase {
  public:
    WeakRef(T* object = nullptr) : WeakRefBase(ToRefObject(object), &__Reset), object_(object) {}
    // Observes what other observes, if that still lives.
    WeakRef(const WeakRef& other) : WeakRef(static_cast<T*>(other.GetResultRef())) {}
    WeakRef& operator=(const WeakRef& other) {
        if (this != &other)
            Reset(other.GetResultRef());
        return *this;
    }
    WeakRef& operator=(const AutoRef<T>& ref) {
        Reset(ref);
        return *this;
    }
    WeakRef& operator=(const ResultRef<T>& ref) {
        Reset(ref);
        return *this;
    }
    WeakRef& operator=(T* object) {
        Reset(object);
        return *this;
    }

    // Observes object instead.
    void Reset(T* object) {
        CleanRefObject();
        object_.store(object);
        SetRefObject(ToRefObject(object));
    }
    // Observes nothing.
    void _Reset() {
        CleanRefObject();
        object_.store(nullptr);
    }
    // The collector's reset when the object goes: forgets the object unless
    // the owner has just pointed the weak reference elsewhere.
    static void __Reset(WeakRefBase* base) {
        auto* const self = static_cast<WeakRef*>(base);
        T* seen = self->object_.load();
        if (seen != nullptr && ToRefObject(seen) == self->GetRefObject())
            self->object_.compare_exchange_strong(seen, nullptr);
    }

    // A counted reference to the object while it lives; otherwise empty, and
    // the weak reference observes nothing from then on.
    ResultRef<T> GetResultRef() const {
        T* const object = object_.load();
        if (object == nullptr)
            return nullptr;
        const AutoRef<RefObject> held = WeakRefToAutoRef();
        if (held)
            return ResultRef<T>(object);
        // The collector unregisters it when it clears the object's weak
        // references.
        object_.store(nullptr);
        return nullptr;
    }
    ResultRef<T> operator*() const { return GetResultRef(); }
    operator AutoRef<T>() const { return GetResultRef(); }

    // Whether an object is observed (it may be gone by the time it is used).
    explicit operator bool() const { return object_.load() != nullptr; }

  private:
    static RefObject* ToRefObject(T* object) {
        return object == nullptr ? nullptr : static_cast<RefObject*>(object);
    }

    // Cleared by a conversion that found the object gone or going.
    mutable std::atomic<T*> object_;
};

}  // namespace Processor
