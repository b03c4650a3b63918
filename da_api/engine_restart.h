// The engine's one way to restart the machine, for the operations that ask
// for a restart once their disk work is committed.
//
// The engine runs inside an agent on a host that carries containers, so it
// never restarts or powers off that host: a request is raised as a warning
// event and refused. Work that needs a restart to finish stays queued for the
// host's own next start.
#pragma once

namespace DaProcessor {

// Module and code of the warning event.
inline constexpr unsigned kRestartRefusedModule = 1;
inline constexpr unsigned kRestartRefusedCode = 507;

// Always false: the machine is not restarted.
bool RestartComputer();

}  // namespace DaProcessor
