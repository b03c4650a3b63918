// The bridge's "Calling [...]" lines. The engine calls the adapters on every
// step of a run, so a trace line is dropped by its level before a logger is
// made or anything is formatted.
#pragma once

#include <atomic>

#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

inline constexpr int kTraceLevel = 4;

inline bool traceEnabled() {
    return ::QXL::debug_level.load(std::memory_order_relaxed) >= kTraceLevel;
}

}  // namespace QXA::Jqr91

// One trace line on entry of the operation whose full signature is given.
#define QXA_TRACE_CALL(signature)                                                            \
    do {                                                                                     \
        if (::QXA::Jqr91::traceEnabled())                                                    \
            QXA_LOGGER(signature).put(::QXA::Jqr91::kTraceLevel, "Calling [%s]", signature); \
    } while (false)
