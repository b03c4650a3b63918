// Running a function on a new thread while an object is kept alive.
#pragma once

#include "processor/gc/autoref.h"
#include "processor/process/thread.h"

namespace Processor {

// A counted object that can start plain functions on threads and stays alive
// until each of them has returned.
class ThreadSafe : public virtual RefObject {
  public:
    // What the starting thread hands to the new one.
    struct _tagCreateParams {
        AutoRef<ThreadSafe> object;
        unsigned (*function)(void*);
        void* data;
    };

    // The thread entry: runs the function with the data, then frees the
    // parameters, which drops the count on the object, and answers the
    // function's result (0 when it threw; what it threw is reported).
    static unsigned CreaetStub(void* parameters);

    // Starts function(data) on thread (a new thread object) while this object
    // is kept alive. False when the thread could not be started; nothing then
    // runs and nothing is left behind. A null thread raises the null-reference
    // error.
    bool Start(Thread* thread, unsigned (*function)(void*), void* data);
};

}  // namespace Processor
