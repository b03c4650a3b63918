// Event lines written to a file of the engine's file layer.
#pragma once

#include "common/event_log.h"
#include "file/file.h"

// Writes one event line in UTF-16 (line mode, raw text: two bytes per unit,
// the whole line) with the file's exact write. A write error stays in the
// file's sticky error; a null file writes nothing.
void EventToFile(o_file* file, Common::EventLevel level, unsigned module, unsigned code,
                 const char16_t* text);

namespace Common {

// No debug log file is opened on this platform: always null, and callers go
// on without one.
o_file* OpenDebugLog(const char* name);

}  // namespace Common
