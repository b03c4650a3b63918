// The agent's counted base and its intrusive reference, and its non-copyable
// base.
//
// Objects that an operator and a thread of its own share for the life of one
// request (the backup node's channel server, for one) derive from
// QXLRefCounter and are held by QXL::intrusive_ptr. The count starts at 0,
// is atomic, so the holders may let go in any order on any thread, and the
// object is deleted by whoever lets go of the last reference.
#pragma once

#include <atomic>
#include <utility>

namespace QXL {

namespace noncopyable_ {
class noncopyable {
  protected:
    noncopyable() = default;
    ~noncopyable() = default;

  public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};
}  // namespace noncopyable_

class QXLRefCounter {
  public:
    QXLRefCounter() noexcept = default;
    QXLRefCounter(const QXLRefCounter&) = delete;
    QXLRefCounter& operator=(const QXLRefCounter&) = delete;

    // The number of references held now (for diagnostics and tests).
    long refCount() const noexcept { return count_.load(std::memory_order_acquire); }

  protected:
    virtual ~QXLRefCounter() = default;

  private:
    friend void intrusive_ptr_add_ref(const QXLRefCounter* object) noexcept;
    friend void intrusive_ptr_release(const QXLRefCounter* object) noexcept;
    friend bool intrusive_ptr_try_add_ref(const QXLRefCounter* object) noexcept;

    mutable std::atomic<long> count_{0};
};

inline void intrusive_ptr_add_ref(const QXLRefCounter* object) noexcept {
    object->count_.fetch_add(1, std::memory_order_relaxed);
}

inline void intrusive_ptr_release(const QXLRefCounter* object) noexcept {
    if (object->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete object;
    }
}

// Adds a reference unless the count is already 0, that is unless the object
// is being deleted; for a registry that keeps plain pointers and hands out
// references, so that it never revives an object on its way out.
inline bool intrusive_ptr_try_add_ref(const QXLRefCounter* object) noexcept {
    long count = object->count_.load(std::memory_order_relaxed);
    while (count > 0) {
        if (object->count_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// A reference to a QXLRefCounter object: taking one counts up, dropping one
// counts down.
template <class T>
class intrusive_ptr {
  public:
    intrusive_ptr() noexcept = default;
    // Takes a reference of its own (a new object's count goes from 0 to 1).
    explicit intrusive_ptr(T* object) noexcept : object_(object) {
        if (object_ != nullptr)
            intrusive_ptr_add_ref(object_);
    }
    // Takes over a reference already counted for it (intrusive_ptr_try_add_ref).
    struct adopt_t {};
    intrusive_ptr(T* object, adopt_t) noexcept : object_(object) {}
    // From a reference to a derived class.
    template <class U>
    intrusive_ptr(const intrusive_ptr<U>& other) noexcept : intrusive_ptr(other.get()) {}
    intrusive_ptr(const intrusive_ptr& other) noexcept : intrusive_ptr(other.object_) {}
    intrusive_ptr(intrusive_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    intrusive_ptr& operator=(intrusive_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~intrusive_ptr() { reset(); }

    void reset() noexcept {
        if (T* object = std::exchange(object_, nullptr))
            intrusive_ptr_release(object);
    }
    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace QXL
