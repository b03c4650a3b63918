// The container platform's control library, in process, over the registry:
// the layout of a private area, the registration of a container whose
// private area is already in place (a whole restore ends so), and the number
// of a container by its name.
#pragma once

extern "C" {

// The private area's layout: 4 when it holds the "fs" folder of the newer
// layout, 3 when it is a folder without one; -1 when it is no folder.
int qxctl_env_layout_version(const char* private_area);

// Registers container veid over private_area. The configuration comes from
// the private area's "ve.conf" when it has one (its $VEID meaning veid), else
// from the node's "ve_root" pattern; VE_PRIVATE is private_area, STATUS down.
// 0, or -1 when veid is taken by another private area, the private area is no
// folder, or its configuration cannot be read. flags is the platform's and
// not used here.
int qxctl_env_register(const char* private_area, int veid, int flags);

// The number of the container called name; -1 when there is none.
int qxctl_get_envid_by_name(const char* name);

}  // extern "C"

namespace ContainerPlatform {

// Makes every later qxctl_env_register fail with -1 (false: none), so that a
// test can show what a failed registration does to a restore.
void SetRegisterFailure(bool fail);

}  // namespace ContainerPlatform
