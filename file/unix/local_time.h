// The clock and the local time zone.
#pragma once

#include "file/file_types.h"

// Now, in milliseconds since 1970-01-01 UTC.
file_time_t CurrentTime();
// Minus the local time's offset from UTC now, in milliseconds: east of UTC
// gives a negative value.
file_time_t TimeZoneBias();
