// What da-op prints of the engine while an operation runs: the summaries
// the backup (1008) and the restore (1020) announce, warnings and errors,
// each on standard output with its module and code; and the operation's
// result. The engine's texts carry layout markup for a rich display; it is
// dropped here, line breaks kept.
#pragma once

#include <string>

namespace da_op {

// Prints events while it exists (one at a time per process). Secrets never
// reach the events, so nothing here needs to hide anything.
class EventPrinter {
  public:
    EventPrinter();
    ~EventPrinter();
    EventPrinter(const EventPrinter&) = delete;
    EventPrinter& operator=(const EventPrinter&) = delete;

    // Errors printed so far.
    static unsigned Errors();
};

// The text without its markup: tags dropped, <endl/> a line break, the
// formatter's literal toggle (U+F800) dropped, tabs a blank.
std::string PlainText(const std::u16string& text);

// Prints "result N (word)" and answers N.
int PrintResult(int result);

}  // namespace da_op
