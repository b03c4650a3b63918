/*
 * Hands out a new SemaphoreUnx, holding the given initial count, as a Semaphore.
 */
#include "processor/process/unix/semaphore_unx.h"

namespace Processor {

Semaphore* CreateSemaphore(unsigned initialCount) {
    return new SemaphoreUnx(initialCount);
}

}  // namespace Processor
