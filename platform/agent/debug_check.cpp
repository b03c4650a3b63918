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

}  // namespace QXL
