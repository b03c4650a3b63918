/*
 * Answers a restart request with a warning event and false, so the caller must go on as if nothing
 * was restarted.
 */
#include "da_api/engine_restart.h"

#include "processor/format/message.h"

namespace DaProcessor {

bool RestartComputer() {
    Processor::Message(Common::EventWarning, kRestartRefusedModule, kRestartRefusedCode, nullptr,
                       Processor::String(u"A restart of the computer was requested and refused: "
                                         u"the engine never restarts the host."));
    return false;
}

}  // namespace DaProcessor
