// A counting semaphore private to the process.
#pragma once

#include <semaphore.h>

// The waits are cancellation points of a thread (see Common::Thread::Terminate).
class Semaphore {
  public:
    explicit Semaphore(unsigned initialCount);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one count, waiting as long as needed; an interrupted wait resumes.
    void Wait();
    // Takes one count within ms milliseconds (measured on the monotonic clock);
    // false when the time ran out.
    bool Wait(unsigned ms);
    // Adds one count.
    void Signal();
    // Adds n counts, one after the other.
    void Signal(unsigned n);

  private:
    sem_t semaphore_;
};
