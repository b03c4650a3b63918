#include "processor/process/caught_error.h"

#include <exception>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#endif

namespace Processor {

namespace {

Common::Error Foreign(const Common::LineTag& tag, const char* what) noexcept {
    try {
        std::string text = "A function ended by an exception that is not an engine error";
        if (what != nullptr && *what != '\0') {
            text += ": ";
            text += what;
        } else {
            text += '.';
        }
        return Common::Error(tag, kForeignExceptionError, text.c_str());
    } catch (...) {
        return Common::Error(tag, Common::kOutOfMemoryErrorCode);
    }
}

}  // namespace

Common::Error CurrentExceptionAsError() noexcept {
    try {
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return Common::Error(LINE_TAG, Common::kOutOfMemoryErrorCode);
    } catch (const std::exception& error) {
        return Foreign(LINE_TAG, error.what());
    } catch (...) {
        return Foreign(LINE_TAG, nullptr);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Clears the shadow of the calling thread's whole stack, as the sanitizer does
// itself on every throw. Its own __asan_handle_no_return cannot serve here: it
// passes a local of its own to an intercepted call, and that local lies in
// the very redzones it is meant to clear. Nothing here puts an object on the
// stack that an intercepted call checks.
__attribute__((no_sanitize("address"))) void ForgetUnwoundFrames() noexcept {
    static thread_local pthread_attr_t attributes;
    static thread_local void* low;
    static thread_local std::size_t size;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (known)
        __asan_unpoison_memory_region(low, size);
}
#else
void ForgetUnwoundFrames() noexcept {}
#endif

}  // namespace Processor
