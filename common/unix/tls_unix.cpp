/*
 * Puts the slots directly on POSIX thread-specific data keys, which callers hold as plain unsigned
 * numbers.
 */
#include <pthread.h>

#include "common/assert.h"
#include "common/tls.h"

namespace Common {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned), "a slot key must fit in 32 bits");

unsigned Tls::AllocPtr(void (*destructor)(void*)) {
    pthread_key_t key = 0;
    const int result = pthread_key_create(&key, destructor);
    QVA_ASSERT(result == 0);
    return static_cast<unsigned>(key);
}

void* Tls::GetPtr(unsigned key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

void Tls::SetPtr(unsigned key, void* value) {
    const int result = pthread_setspecific(static_cast<pthread_key_t>(key), value);
    QVA_ASSERT(result == 0);
}

// Deleting a key runs no destructors, so values that threads still hold in the slot must be
// deleted by the caller beforehand.
void Tls::FreePtr(unsigned key) {
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

}  // namespace Common
