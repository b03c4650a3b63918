// The engine's recursive mutex and the scoped lockers that go with it.
#pragma once

#include <pthread.h>

// A recursive mutex: the owner may lock it again and must unlock it as often.
// It is initialised statically, so building one (also as a global) cannot fail
// and needs no initialisation call.
class Mutex {
  public:
    constexpr Mutex() noexcept = default;
    // A mutex of this kind holds no resources on Linux. Not destroying it keeps a
    // global Mutex usable by other globals' destructors during process exit.
    ~Mutex() = default;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() noexcept { pthread_mutex_lock(&mutex_); }
    void Unlock() noexcept { pthread_mutex_unlock(&mutex_); }
    // True when the mutex was taken without waiting.
    bool TryLock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }

  private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

namespace Common {

using Mutex = ::Mutex;

// Holds a lock for its scope. Built from a reference it always locks; built
// from a pointer it locks unless the pointer is null.
template <class Lock>
class Locker {
  public:
    explicit Locker(Lock& lock) : lock_(&lock) { lock_->Lock(); }
    explicit Locker(Lock* lock) : lock_(lock) {
        if (lock_ != nullptr) {
            lock_->Lock();
        }
    }
    ~Locker() {
        if (lock_ != nullptr) {
            lock_->Unlock();
        }
    }

    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

  private:
    Lock* lock_;
};

// The reverse of Locker: releases a held lock for its scope and takes it again
// at the end. Built from a null pointer it does nothing.
template <class Lock>
class Unlocker {
  public:
    explicit Unlocker(Lock& lock) : lock_(&lock) { lock_->Unlock(); }
    explicit Unlocker(Lock* lock) : lock_(lock) {
        if (lock_ != nullptr) {
            lock_->Unlock();
        }
    }
    ~Unlocker() {
        if (lock_ != nullptr) {
            lock_->Lock();
        }
    }

    Unlocker(const Unlocker&) = delete;
    Unlocker& operator=(const Unlocker&) = delete;

  private:
    Lock* lock_;
};

}  // namespace Common
