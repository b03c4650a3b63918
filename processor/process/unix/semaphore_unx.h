// Processor::Semaphore over the common layer's semaphore.
#pragma once

#include "common/semaphore.h"
#include "processor/process/semaphore.h"

namespace Processor {

// Each method is one call on the wrapped semaphore, which holds all the state.
class SemaphoreUnx final : public Semaphore {
  public:
    explicit SemaphoreUnx(unsigned initialCount) : semaphore_(initialCount) {}

    void Release() override { semaphore_.Signal(); }
    void Wait() override { semaphore_.Wait(); }
    // A timeout of 0 polls instead of blocking; the result tells whether a count was taken.
    bool TryWait() override { return semaphore_.Wait(0); }

  private:
    ::Semaphore semaphore_;
};

}  // namespace Processor
