// The object layer's counting semaphore.
#pragma once

namespace Processor {

class Semaphore {
  public:
    virtual ~Semaphore() = default;

    // Adds one count.
    virtual void Release() = 0;
    // Takes one count, waiting as long as needed.
    virtual void Wait() = 0;
    // Takes one count when one is there; false at once otherwise.
    virtual bool TryWait() = 0;
};

// A new semaphore private to the process; the caller owns and deletes it.
Semaphore* CreateSemaphore(unsigned initialCount);

}  // namespace Processor
