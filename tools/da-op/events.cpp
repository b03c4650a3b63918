/*
 * Prints the engine's events to standard output while an EventPrinter exists, and the operation's
 * result at the end. The constructor sets the trace level and registers Print with the engine's
 * event log; the destructor takes it off again. Print has no object to work on, so the error count
 * and the lock are shared by the whole process, and a new printer does not reset the count.
 */
#include "tools/da-op/events.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/event_log.h"
#include "tools/support/event_text.h"

namespace da_op {

namespace {

constexpr unsigned kSummaryModule = 1;
constexpr unsigned kBackupSummary = 1008;
constexpr unsigned kRestoreSummary = 1020;

std::atomic<unsigned> g_errors{0};
std::mutex g_print;

void Print(Common::EventLevel level, unsigned module, unsigned code, const char16_t* text,
           void*, unsigned) {
    const std::string plain = tools::PlainText(text != nullptr ? std::u16string(text) : u"");
    const std::lock_guard<std::mutex> hold(g_print);
    // Tested before the level, so a summary is neither counted as an error nor dropped for its
    // level.
    if (module == kSummaryModule && (code == kBackupSummary || code == kRestoreSummary)) {
        std::printf("summary %u:\n%s\n", code, plain.c_str());
    } else if (level >= Common::EventError) {
        g_errors.fetch_add(1);
        std::printf("error %u/%u: %s\n", module, code, plain.c_str());
    } else if (level == Common::EventWarning) {
        std::printf("warning %u/%u: %s\n", module, code, plain.c_str());
    } else {
        return;
    }
    std::fflush(stdout);
}

}  // namespace

EventPrinter::EventPrinter() {
    Common::SetTraceLevel(Common::EventInformation);
    Common::AddEventFuncW(&Print);
}

EventPrinter::~EventPrinter() { Common::RemoveEventFuncW(&Print); }

unsigned EventPrinter::Errors() { return g_errors.load(); }

int PrintResult(int result) {
    const char* word = result == 0   ? "done"
                       : result == 1 ? "failed"
                       : result == 2 ? "cancelled"
                       : result == 3 ? "done, finished at the next start"
                                     : "unknown";
    std::printf("result %d (%s)\n", result, word);
    std::fflush(stdout);
    return result;
}

}  // namespace da_op
