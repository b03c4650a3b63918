/*
 * Prints a failed check to standard error and ends the process; the condition test only passes its
 * argument through, so the decision to stop stays with the caller.
 */
#include "platform/agent/debug_check.h"

#include <cstdio>
#include <cstdlib>

namespace QXL {

bool Debug::check(bool condition) noexcept {
    return condition;
}

void abort(const char* what) noexcept {
    std::fprintf(stderr, "fatal: check failed: %s\n", what != nullptr ? what : "?");
    std::fflush(stderr);
    std::abort();
}

void abort(const char* module, const char* file, int line, const char* function,
           const char* signature) noexcept {
    // A null pointer given to %s is undefined behaviour, so null strings print as "?".
    const auto text = [](const char* s) { return s != nullptr ? s : "?"; };
    std::fprintf(stderr, "fatal: %s: check failed at %s:%d in %s (%s)\n", text(module), text(file),
                 line, text(function), text(signature));
    std::fflush(stderr);
    std::abort();
}

}  // namespace QXL
