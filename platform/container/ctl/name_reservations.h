// Container names that a restore has chosen but not yet written into the
// registry. A restore picks a free name (the backed-up one, else with a
// "_Restored" suffix) long before the platform's "set --applyconfig_map name"
// writes it; without a reservation two restores running at once would both
// see the same name free and both take it. The reservation holds from the
// choice until the restore ends, and a name is free only when no registered
// container carries it and no other container's restore reserved it.
//
// The table lives in the node process, which serves every restore of the
// node, behind one lock; a name is looked up in the registry under the same
// lock, so the check and the reservation are one step.
#pragma once

#include <string>

namespace ContainerPlatform {

// Reserves name for container veid. -1 when the name is now veid's (free, or
// already veid's own in the registry or by reservation); otherwise the number
// of the container that carries or reserved it, and nothing is reserved.
[[nodiscard]] int ReserveContainerName(const std::string& name, unsigned veid);

// Lets veid's reservation of name go; a name veid did not reserve stays.
void ReleaseContainerName(const std::string& name, unsigned veid);

}  // namespace ContainerPlatform
