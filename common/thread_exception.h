// Where an exception that escaped a thread's start function is reported.
#pragma once

namespace Common {

// Raises an error event (level 4, module 0, code 0) about the exception, which
// the default sink prints on standard error; when the event cannot be built it
// writes the line to standard error directly. `what` is the exception's text,
// or null when it was not a std::exception. Safe to call on a thread that is
// being terminated.
void ReportThreadException(const char* what) noexcept;

}  // namespace Common
