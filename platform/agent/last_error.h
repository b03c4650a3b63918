// The agent's last-error text: one per thread. A failing call sets it and
// returns its code; the caller reads the text on the same thread.
#pragma once

namespace QXL {

// Sets the calling thread's text (printf format; pass outside texts as the
// argument of "%s").
void setErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The calling thread's text, "" when none was set; valid until the next set
// on this thread.
const char* getErrorMessage();

}  // namespace QXL
