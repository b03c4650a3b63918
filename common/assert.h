// Always-on checks for programming errors (reference counts, lock balance).
// They stay active in release builds: continuing after such an error would
// corrupt memory, so the process stops with the failed condition's text.
#pragma once

namespace Common {

[[noreturn]] void AssertionFailed(const char* expression, const char* file, unsigned line,
                                  const char* function) noexcept;

}  // namespace Common

#define QVA_ASSERT(expr)           \
    ((expr) ? static_cast<void>(0) \
            : ::Common::AssertionFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
