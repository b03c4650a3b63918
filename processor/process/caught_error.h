// Exceptions of any kind, caught where a function run for somebody else ends,
// as engine errors.
#pragma once

#include "common/error.h"

// Marks a function with a handler of abi::__forced_unwind, a thread's
// cancellation. A forced unwind carries no exception object, so the reference
// the handler binds is null by design.
#define QVA_CATCHES_CANCELLATION __attribute__((no_sanitize("null")))

namespace Processor {

// Code of the error that stands for an exception that is not an engine error;
// its text names the exception where it has a text.
inline constexpr unsigned kForeignExceptionError = 0x10075;

// Call only inside a catch block. The engine error itself for a
// Common::Error; the out-of-memory error for std::bad_alloc;
// kForeignExceptionError for anything else. A thread's cancellation is not an
// exception to convert: catch abi::__forced_unwind before this and rethrow it.
Common::Error CurrentExceptionAsError() noexcept;

// Call first in a handler of abi::__forced_unwind that does more than
// rethrow. A cancelled thread is unwound without AddressSanitizer's
// knowledge, which leaves the poisoned redzones of the unwound frames behind
// where the handler's own calls put their frames; this clears them, as a
// throw would have. Nothing in builds without the sanitizer.
void ForgetUnwoundFrames() noexcept;

}  // namespace Processor
