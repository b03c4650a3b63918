// Smart references of the object model.
//
//   AutoRef<T>      a held reference
//   ResultRef<T>    a reference a function hands to its caller (move-only)
//   AutoRelease<T>  scope holder of a newly made object
//   AutoDelete<T>   single owner of an object without a count
//   AutoDeleteRef<T> a counted box that owns one uncounted object
//
// New objects start with a count of 0 and go straight into one of these.
#pragma once

#include <utility>

#include "processor/gc/interface.h"

namespace Processor {

template <class T>
class ResultRef {
  public:
    // Captures.
    ResultRef(T* object = nullptr) noexcept : object_(object) { RefAccessor<T>::Capture(object); }
    // Adopts a pointer that already carries a count for the caller.
    ResultRef(T* object, bool /*adopt*/) noexcept : object_(object) {}
    ResultRef(ResultRef&& other) noexcept : object_(other.Release()) {}
    template <class U>
    ResultRef(ResultRef<U>&& other) noexcept : object_(other.Release()) {}
    ResultRef(const ResultRef&) = delete;
    ResultRef& operator=(const ResultRef&) = delete;
    ResultRef& operator=(ResultRef&& other) noexcept {
        T* old = std::exchange(object_, other.Release());
        RefAccessor<T>::Release(old);
        return *this;
    }
    ~ResultRef() { RefAccessor<T>::Release(object_); }

    // Hands the count to the caller and leaves the holder empty.
    [[nodiscard]] T* Release() noexcept { return std::exchange(object_, nullptr); }

    operator T*() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }

  private:
    T* object_;
};

template <class T>
class AutoRef {
  public:
    AutoRef(T* object = nullptr) noexcept : object_(object) { CaptureObject(); }
    AutoRef(const AutoRef& other) noexcept : AutoRef(other.object_) {}
    AutoRef(AutoRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    AutoRef(const AutoRef<U>& other) noexcept : AutoRef(static_cast<U*>(other)) {}
    // Takes over the result's count.
    template <class U>
    AutoRef(ResultRef<U>&& result) noexcept : object_(result.Release()) {}
    ~AutoRef() { ReleaseObject(); }

    AutoRef& operator=(T* object) {
        Reset(object);
        return *this;
    }
    AutoRef& operator=(const AutoRef& other) {
        Reset(other.object_);
        return *this;
    }
    AutoRef& operator=(AutoRef&& other) noexcept {
        if (this != &other)
            _Reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    template <class U>
    AutoRef& operator=(ResultRef<U>&& result) {
        _Reset(result.Release());
        return *this;
    }

    // Holds `object` (capturing it first, so resetting to the held pointer is
    // safe) and releases the previous one.
    void Reset(T* object) {
        RefAccessor<T>::Capture(object);
        _Reset(object);
    }
    // Stores `object` without capturing it, then releases the previous one.
    void _Reset(T* object) { RefAccessor<T>::Release(std::exchange(object_, object)); }

    void CaptureObject() const noexcept { RefAccessor<T>::Capture(object_); }
    void ReleaseObject() const { RefAccessor<T>::Release(object_); }

    operator T*() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }

  private:
    T* object_;
};

// Holds a newly made object for the rest of a scope.
template <class T>
class AutoRelease {
  public:
    explicit AutoRelease(T* object) noexcept : ref_(object) {}
    AutoRelease(const AutoRelease&) = delete;
    AutoRelease& operator=(const AutoRelease&) = delete;

    operator T*() const noexcept { return ref_; }
    T* operator->() const noexcept { return ref_; }

  private:
    AutoRef<T> ref_;
};

// Single owner of an object that is not counted.
template <class T>
class AutoDelete {
  public:
    explicit AutoDelete(T* object = nullptr) noexcept : object_(object) {}
    AutoDelete(AutoDelete&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    AutoDelete& operator=(AutoDelete&& other) noexcept {
        Reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    AutoDelete(const AutoDelete&) = delete;
    AutoDelete& operator=(const AutoDelete&) = delete;
    ~AutoDelete() { delete object_; }

    // Deletes the held object and holds `object` instead.
    void Reset(T* object = nullptr) { delete std::exchange(object_, object); }
    [[nodiscard]] T* Release() noexcept { return std::exchange(object_, nullptr); }

    operator T*() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }

  private:
    T* object_;
};

// A counted box that owns one uncounted object and deletes it with the box,
// so that several counted holders can share it.
template <class T>
class AutoDeleteRef : public virtual RefObject {
  public:
    explicit AutoDeleteRef(T* object) noexcept : object_(object) {}

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }

  private:
    AutoDelete<T> object_;
};

// interface_cast: asks an object for interface T by id. The result is empty
// when the object does not offer T; the argument's counts are left alone.

template <class T>
ResultRef<T> interface_cast(const T* object) {
    return ResultRef<T>(const_cast<T*>(object));
}

template <class T>
ResultRef<T> interface_cast(const Interface* object) {
    return ResultRef<T>(__InterfaceToInterface<T>(object), true);
}

template <class T, class U>
ResultRef<T> interface_cast(const AutoRef<U>& ref) {
    return interface_cast<T>(static_cast<const Interface*>(static_cast<U*>(ref)));
}

template <class T, class U>
ResultRef<T> interface_cast(const ResultRef<U>& ref) {
    return interface_cast<T>(static_cast<const Interface*>(static_cast<U*>(ref)));
}

// Raised when a method is to be called on a null object.
[[noreturn]] void RaiseNullReferenceException();

}  // namespace Processor
