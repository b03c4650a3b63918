// One shared instance of a counted class for the whole process, alive exactly
// as long as somebody holds it: the first GetInstance makes it, the last
// release destroys it, and a later GetInstance makes a new one.
#pragma once

#include "common/mutex.h"
#include "processor/gc/autoref.h"

namespace Processor {

namespace Detail {
// Adds a count unless the count is 0 already (the object is going).
bool CaptureUnlessReleased(const RefObject* object) noexcept;
}  // namespace Detail

template <class T>
class Singleton final : public T {
  public:
    // A counted reference to the instance, made when there is none (or when
    // the one there is already on its way out).
    static AutoRef<T> GetInstance() {
        Common::Locker<Mutex> lock(GetSingletonProtector());
        Singleton* instance = _Instance;
        if (instance != nullptr && Detail::CaptureUnlessReleased(instance))
            return AutoRef<T>(ResultRef<T>(instance, true));
        instance = new Singleton;
        _Instance = instance;
        return AutoRef<T>(instance);
    }

  protected:
    void DeleteRefObject() override {
        {
            Common::Locker<Mutex> lock(GetSingletonProtector());
            // A newer instance may have taken the place already.
            if (_Instance == this)
                _Instance = nullptr;
        }
        T::DeleteRefObject();
    }

  private:
    Singleton() = default;

    // Built at compile time and never destroyed, so it serves at any point of
    // the process's life.
    static Mutex& GetSingletonProtector() {
        static Mutex protector;
        return protector;
    }

    // Holds no count; guarded by the protector.
    static inline Singleton* _Instance = nullptr;
};

}  // namespace Processor
