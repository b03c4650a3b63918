// The reference counting of the selection tree (archive/select/sel_node.h), apart
// from the engine's object model and its collector: the tree is built and
// walked by one thread at a time, its nodes form no cycles (children do not
// point back at their parents), and a node must stay alive exactly as long as
// a parent, an iterator or an identifier of the selection directory holds it.
//
// An object is created with count 0 and wrapped in an ObjRef at once; the
// release that brings the count to 0 deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Archive {

template <class T>
class ObjImpl {
  public:
    ObjImpl() = default;
    ObjImpl(const ObjImpl&) = delete;
    ObjImpl& operator=(const ObjImpl&) = delete;

    void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

  protected:
    virtual ~ObjImpl() = default;

  private:
    std::atomic<std::int64_t> count_{0};
};

// A holding reference; assignment takes the new reference before dropping
// the old one.
template <class T>
class ObjRef {
  public:
    ObjRef() noexcept = default;
    ObjRef(T* object) noexcept : object_(object) { Take(); }
    ObjRef(const ObjRef& other) noexcept : object_(other.object_) { Take(); }
    ObjRef(ObjRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    ObjRef(const ObjRef<U>& other) noexcept : object_(other.get()) {
        Take();
    }
    ~ObjRef() { Drop(); }

    ObjRef& operator=(const ObjRef& other) noexcept {
        ObjRef copy(other);
        std::swap(object_, copy.object_);
        return *this;
    }
    ObjRef& operator=(ObjRef&& other) noexcept {
        ObjRef taken(std::move(other));
        std::swap(object_, taken.object_);
        return *this;
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    void Take() noexcept {
        if (object_ != nullptr) {
            object_->AddRef();
        }
    }
    void Drop() noexcept {
        if (object_ != nullptr) {
            object_->Release();
        }
    }

    T* object_ = nullptr;
};

}  // namespace Archive
