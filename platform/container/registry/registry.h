// The container registry of the node and the node's settings, as files below
// the platform root:
//   /etc/sysconfig/qx-scripts/N.conf   one per container N (KEY="value")
//   /etc/sysconfig/qx                  the node's settings
//   /var/run/qx/N.status               container N's state (3, 4 or 6)
// A container's file may use $VEID for its own number. The state is kept
// outside the configuration: the configuration is part of the container's
// private area (it is backed up and restored with it), its running state is
// not, and a restored configuration must not say the container is mounted.
// STATUS in the configuration is the state of a container whose state file
// is missing (as a newly written configuration gives it). The keys and what the
// record makes of them are in docs/container-stand-in.md. The platform's
// programs update these files, so every write replaces the whole file in one
// rename: a reader sees the old or the new file, never half of one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ContainerPlatform {

// Container states as the registry and the container manager give them.
enum ContainerStatus : int { kStatusDown = 3, kStatusMounted = 4, kStatusRunning = 6 };

struct ContainerRecord {
    unsigned veid = 0;
    std::string eid;            // EID: the container's GUID text
    std::string name;           // NAME
    int status = kStatusDown;   // STATUS
    std::string private_area;   // VE_PRIVATE, absolute host path
    std::string root;           // VE_ROOT, absolute host path
    std::string uuid;           // UUID (of the template cache), may be empty
    std::string os_template;    // OSTEMPLATE
    std::string templates;      // TEMPLATES (application templates, blank separated)
    std::string qos;            // QOS
    int layout = 4;             // VELAYOUT
    // Every key of the file, the ones above included.
    std::map<std::string, std::string> values;
};

struct NodeSettings {
    std::string template_dir;   // TEMPLATE; empty when unset
    // Every key of the file in lower case: "dumpdir", "disk_quota",
    // "ve_private", "ve_root", ...
    std::map<std::string, std::string> globals;
    // globals[key], "" when absent.
    std::string global(const std::string& key) const;
};

// Largest container number the registry accepts.
constexpr unsigned kMaxVeid = 0x7fffffff;

std::string ContainerConfigPath(unsigned veid);
std::string ContainerStatusPath(unsigned veid);
std::string NodeSettingsPath();

// Reads container veid. Returns 0; ENOENT when it has no file; EINVAL with
// *error saying why when the file is malformed.
[[nodiscard]] int LoadContainer(unsigned veid, ContainerRecord* record, std::string* error);
// The numbers of every container in the registry, ascending.
[[nodiscard]] int ListContainers(std::vector<unsigned>* veids, std::string* error);
// Sets keys of container veid (its file must exist) and writes the file
// again; a STATUS among them sets the state too.
// A value holding a line break or a NUL is refused (EINVAL).
[[nodiscard]] int UpdateContainer(unsigned veid, const std::map<std::string, std::string>& changes,
                                  std::string* error);
// Sets container veid's state (its state file only; the configuration
// stays as it is). The platform's programs change a state so.
[[nodiscard]] int SetContainerStatus(unsigned veid, int status, std::string* error);
// Writes a container's whole file from values (the file may not exist yet);
// its state becomes values' STATUS (down when there is none).
[[nodiscard]] int WriteContainer(unsigned veid, const std::map<std::string, std::string>& values,
                                 std::string* error);
// Reads the node's settings; a missing file gives empty settings.
[[nodiscard]] int LoadNodeSettings(NodeSettings* settings, std::string* error);

// Parses a container number in decimal ("101"); false for anything else,
// 0 and numbers above kMaxVeid included.
bool ParseVeid(const std::string& text, unsigned* veid);

}  // namespace ContainerPlatform
