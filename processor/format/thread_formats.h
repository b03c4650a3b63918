// Formats kept per thread. ICU formats are costly to make and must not be
// used by two threads at once, so each thread makes its own on first use and
// keeps them until it exits. They follow ICU's default locale: a change of it
// makes them anew on their next use.
#pragma once

#include "processor/format/form_icu.h"

namespace Processor {

// The calling thread's number format of a kind (FMT_NUMBER, FMT_HEX, or plain
// decimal for any other value). Valid until the thread exits or the default
// locale changes; do not keep it beyond the current call.
NumberFormat& ThreadNumberFormat(fmt_type kind);
// The calling thread's date-and-time format: short date, medium time.
DateFormat& ThreadDateTimeFormat();

}  // namespace Processor
