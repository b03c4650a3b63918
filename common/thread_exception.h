// Where an exception that escaped a thread's start function is reported.
#pragma once

namespace Common {

// Writes one line about the exception to standard error. `what` is the
// exception's text, or null when it was not a std::exception. Safe to call on
// a thread that is being terminated.
void ReportThreadException(const char* what) noexcept;

}  // namespace Common
