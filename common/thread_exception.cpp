#include "common/thread_exception.h"

#include <pthread.h>

#include <cstdio>
#include <string>

#include "common/event_log.h"
#include "common/thread.h"

namespace Common {

namespace {

// Event texts may carry markup; "<<" keeps a "<" of the exception's text.
void AppendEscaped(std::string& out, const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '<') {
            out.push_back('<');
        }
        out.push_back(*text);
    }
}

}  // namespace

void ReportThreadException(const char* what) noexcept {
    // Writing is a cancellation point; a cancellation must not begin inside this
    // noexcept function.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const int thread = static_cast<int>(GetCurrentThreadId());
    const char* shown = what != nullptr ? what : "(not a standard exception)";
    try {
        // Not std::to_string: its digit table is a unique symbol, which would keep
        // a library that starts threads from ever being unloaded.
        char head[64];
        std::snprintf(head, sizeof head, "Thread %d ended by an uncaught exception: ", thread);
        std::string text = head;
        AppendEscaped(text, shown);
        Event(EventError, 0, 0, text.c_str());
    } catch (...) {
        // No memory for the event: say it directly.
        std::fprintf(stderr, "Thread %d ended by an uncaught exception: %s\n", thread, shown);
        std::fflush(stderr);
    }
    pthread_setcancelstate(cancelState, nullptr);
}

}  // namespace Common
