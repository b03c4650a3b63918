// Formats kept per thread. ICU formats are costly to make and must not be
// used by two threads at once, so each thread makes its own on first use, in
// ICU's default locale of that moment, and keeps them until it exits. They are
// made anew after InitStdConverters or DeleteStdConverters (icu_supp), which is
// how a change of the default locale reaches them.
#pragma once

#include "processor/format/form_icu.h"

namespace Processor {

// The calling thread's number format of a kind (FMT_NUMBER, FMT_HEX, or plain
// decimal for any other value). Valid until the thread exits or the shared
// formats are rebuilt; do not keep it beyond the current call.
NumberFormat& ThreadNumberFormat(fmt_type kind);
// The calling thread's date-and-time format: short date, medium time.
DateFormat& ThreadDateTimeFormat();

}  // namespace Processor
