/*
 * Prints the failed condition and its place to stderr, then aborts, so control never returns to
 * QVA_ASSERT.
 */
#include "common/assert.h"

#include <cstdio>
#include <cstdlib>

namespace Common {

void AssertionFailed(const char* expression, const char* file, unsigned line,
                     const char* function) noexcept {
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Common
