// Thread-local slots.
#pragma once

namespace Common {

// Each slot holds one pointer per thread. A slot's destructor, when given, runs
// at a thread's exit for that thread's non-null value; there is no other
// thread-exit hook. The platform refusing a slot, or a value, stops the
// process with an assertion.
class Tls {
  public:
    Tls() = delete;

    static unsigned AllocPtr(void (*destructor)(void*));
    static void* GetPtr(unsigned key);
    static void SetPtr(unsigned key, void* value);
    static void FreePtr(unsigned key);
};

}  // namespace Common
