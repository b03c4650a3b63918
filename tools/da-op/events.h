// What da-op prints of the engine while an operation runs: the summaries
// the backup (1008) and the restore (1020) announce, warnings and errors,
// each on standard output with its module and code; and the operation's
// result. The engine's texts are shown without their layout markup
// (tools/support/event_text.h).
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

// Prints "result N (word)" and answers N.
int PrintResult(int result);

}  // namespace da_op
