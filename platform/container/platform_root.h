// The container platform's fixed paths ("/etc/sysconfig/qx-scripts/",
// "/usr/sbin/qx*", "/var/qxquota/", "/qx/tmp", the locks, the registry) all
// hang below one root per process. A real node leaves it at "/"; tests and the
// node tools point it at a folder of their own, so that a container, its
// registry and the platform's programs can be laid out without touching the
// host. Paths inside containers (private areas, roots) are real host paths
// and are never moved under the root.
#pragma once

#include <string>

namespace ContainerPlatform {

// The environment variable that gives a process's root before any call
// sets it: a node tool sets it at start-up for the plug-in it loads, whose
// own copy of the stand-in starts from it. Absent or not an existing
// folder: "/".
inline constexpr char kPlatformRootVariable[] = "QX_PLATFORM_ROOT";

// The root in force, "/" by default; always absolute, without a trailing "/"
// except for "/" itself.
std::string PlatformRoot();

// Sets the root. dir must name an existing folder; it is made absolute and
// canonical. Returns 0, or an errno (ENOENT, ENOTDIR, EINVAL for an empty or
// over-long path). Safe while other threads read the root, but meant for
// start-up.
int SetPlatformRoot(const std::string& dir);

// The host path of one of the platform's fixed absolute paths: the root
// joined with path ("/usr/sbin/qxctl" -> ROOT/usr/sbin/qxctl).
std::string HostPath(const std::string& path);

// Takes "--platform-root DIR" or "--platform-root=DIR" out of a command line
// (argv is compacted, argc lowered) and sets the root. Returns 0 when the
// option is absent or was applied; otherwise sets *error to a message and
// returns 2, the tools' status for a wrong command line.
int TakePlatformRootOption(int* argc, char** argv, std::string* error);

}  // namespace ContainerPlatform
