// A process-wide object of the disk kit that is made on first use by whichever
// thread comes first and freed when the engine's library unloads. It lives
// on the heap, not as a static, because the engine still reaches it while
// static destructors run; the pointer itself dies with the library, so the
// unload must free what it points to.
#pragma once

#include <atomic>

namespace diskkit {

template <class T>
T& MadeOnce(std::atomic<T*>& slot) {
    T* made_here = nullptr;
    T* held = slot.load(std::memory_order_acquire);
    if (held == nullptr) {
        made_here = new T;
        if (slot.compare_exchange_strong(held, made_here, std::memory_order_acq_rel))
            held = made_here;
        else
            delete made_here;  // another thread made it first: held now holds its one
    }
    return *held;
}

// Frees the object; a later use makes a new one.
template <class T>
void FreeMade(std::atomic<T*>& slot) {
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace diskkit
