// The one-line text form of an event and the debug print of events.
//
// A line is the level's letter, the composed message code (module * 65536 +
// code) as 8 upper-case hexadecimal digits, ":", the text and, in line mode, a
// line feed: level 4, module 0x10, code 0x123 and the text
// "Cannot open <b>volume</b>" print as "E00100123:Cannot open volume".
#pragma once

#include <cstddef>
#include <string>

#include "common/event_log.h"

namespace Common {

// "D", "I", "W", "E", "E" for the levels 1 to 5, "?" for any other level.
const char* GetEventString(EventLevel level) noexcept;

// Appends one event line to out (which is not cleared) and returns out's new
// length. With removeMarkup, tags are left out: "<" opens a tag, ">" closes it,
// "<<" inside a tag gives one "<", a ">" outside a tag is kept, and an unclosed
// tag swallows the rest of the text. A line feed of the text stays a line feed
// in line mode and becomes a space otherwise, inside a tag as well.
std::size_t PrepareMessageText(std::string& out, EventLevel level, unsigned module, unsigned code,
                               const char* text, bool lineMode, bool removeMarkup);
std::size_t PrepareMessageText(std::u16string& out, EventLevel level, unsigned module,
                               unsigned code, const char16_t* text, bool lineMode,
                               bool removeMarkup);

// Prints one event line (line mode, markup removed) to standard output for
// levels up to 2 and to standard error otherwise, in one write, and flushes the
// stream. Lines of different threads never mix. A null text counts as empty.
void EventToDebug(EventLevel level, unsigned module, unsigned code, const char* text);
// The same for a UTF-16 text, converted with the process's default code page
// (ICU's default converter); an empty text prints nothing, and so does a
// conversion that cannot start. The converted text is cut at 3 bytes per unit.
void EventToDebug(EventLevel level, unsigned module, unsigned code, const char16_t* text);

}  // namespace Common
