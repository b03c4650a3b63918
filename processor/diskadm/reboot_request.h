// Asking for a restart after an operation's disk work has been committed.
//
// The operations of the next layer ask the user (through the run's
// messenger) whether to restart now; they install that question here, so
// that this layer calls it without depending on them. Whatever is
// installed, the host is never restarted: the engine runs inside an agent on
// a host that carries containers, and DaProcessor::RestartComputer
// (da_api/engine_restart.h) logs the request and refuses it. Without an
// installed question the request goes straight to that refusal.
#pragma once

#include "processor/process/messenger.h"
#include "processor/process/reboot_handler.h"

namespace DaProcessor {

// True when the restart was made, which never happens on this system.
using RebootRequest = bool (*)(Processor::Messenger* messenger, Processor::RebootHandler* handler);

// Null puts the plain refusal back.
void SetRebootRequest(RebootRequest request);
bool RequestReboot(Processor::Messenger* messenger, Processor::RebootHandler* handler);

}  // namespace DaProcessor
