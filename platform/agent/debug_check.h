// The agent's check of programming errors: a false condition is a fault in
// the caller's code, never a reaction to input, and the caller stops the
// process with QXL::abort.
#pragma once

namespace QXL {

namespace Debug {
// Returns its argument.
bool check(bool condition) noexcept;
}  // namespace Debug

// Writes what failed to standard error and ends the process (std::abort).
[[noreturn]] void abort(const char* what) noexcept;
// The same for a check of a module's code: names the module, the source file,
// the line, the function and its full signature.
[[noreturn]] void abort(const char* module, const char* file, int line, const char* function,
                        const char* signature) noexcept;

}  // namespace QXL

// Stops the process when the condition is false.
#define QXL_CHECK(condition)                \
    do {                                    \
        if (!::QXL::Debug::check(condition)) \
            ::QXL::abort(#condition);       \
    } while (0)
