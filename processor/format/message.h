// Raising what happens as engine events with a formatted text.
//
//   Message(EventWarning, 4, 7, nullptr, u"Cannot read {0}.", path);
//
// Below the trace level nothing is formatted and nothing is raised.
#pragma once

#include "common/event_log.h"
#include "processor/utils/string.h"
#include "processor/utils/variant.h"

namespace Processor {

// Raises one event with the pattern formatted with `count` arguments; with
// `count` 0 the pattern is the text as it stands. `data` goes to the sinks as
// it is.
void MessageEx(Common::EventLevel level, unsigned module, unsigned code, const void* data,
               const String& pattern, const Variant* args, int count);

// The text as it stands, without placeholder processing.
void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& text);
// The pattern with one to three arguments (strings, numbers, errors, ...).
void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0);
void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0, const Variant& arg1);
void Message(Common::EventLevel level, unsigned module, unsigned code, const void* data,
             const String& pattern, const Variant& arg0, const Variant& arg1, const Variant& arg2);

}  // namespace Processor
