// A global that stands for one object per thread: each thread that uses it
// gets its own instance, made on first use by a factory with fixed arguments
// and deleted with the thread's per-thread objects (common/thread_objects.h).
// For objects that must not be shared between threads, such as ICU formats.
#pragma once

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "common/thread_objects.h"

namespace Processor {

class TlsRefBase {
  public:
    TlsRefBase() : id_(Common::GetNextId()) {}
    TlsRefBase(const TlsRefBase&) = delete;
    TlsRefBase& operator=(const TlsRefBase&) = delete;

    unsigned GetId() const { return id_; }

  private:
    unsigned id_;
};

template <class T>
class TlsRef : public TlsRefBase {
  public:
    class FactoryBase {
      public:
        virtual ~FactoryBase() = default;
        // A new object, owned by the caller.
        virtual T* CreateObject() const = 0;
    };

    // Calls a creator with stored arguments. The creator returns a T* or a
    // std::unique_ptr to T.
    template <class Function, class... Args>
    class Factory final : public FactoryBase {
      public:
        Factory(Function function, Args... args)
            : function_(std::move(function)), arguments_(std::move(args)...) {}
        T* CreateObject() const override {
            auto object = std::apply(function_, arguments_);
            if constexpr (std::is_pointer_v<decltype(object)>)
                return object;
            else
                return object.release();
        }

      private:
        Function function_;
        std::tuple<Args...> arguments_;
    };

    template <class Function, class... Args>
    explicit TlsRef(Function creator, Args... args)
        : factory_(std::make_unique<Factory<Function, Args...>>(std::move(creator),
                                                                std::move(args)...)) {}

    // Deletes the calling thread's object; other threads' objects stay until
    // their threads free their per-thread objects, or the library unloads.
    ~TlsRef() {
        factory_.reset();
        Common::DeleteThreadObject(GetId());
    }

    // The calling thread's object, made on first use.
    T* get() const {
        void* object = Common::FindThreadObject(GetId());
        if (object == nullptr) {
            T* made = factory_->CreateObject();
            QVA_ASSERT(made != nullptr);
            Common::AddThreadObject(GetId(), made, DeleteObject);
            object = made;
        }
        return static_cast<T*>(object);
    }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }

    static void DeleteObject(void* object) {
        QVA_ASSERT(object != nullptr);
        delete static_cast<T*>(object);
    }

  private:
    std::unique_ptr<FactoryBase> factory_;
};

}  // namespace Processor
