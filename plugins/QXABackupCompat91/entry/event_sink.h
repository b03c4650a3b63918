// The engine's events into the agent's log (at the agent's debug level 4 and
// above): the module and code of each, and its text as UTF-8 when it has one.
#pragma once

#include "common/event_log.h"

namespace QXA::Jqr91 {

// The sink that start-up registers (Common::AddEventFuncW).
Common::EventSinkW dravlinEventSink();

}  // namespace QXA::Jqr91
