/*
 * Registers containers whose files are already in place, and answers questions about layouts and
 * names from the file system and the registry. Registration builds its values in layers: the
 * private area's own configuration, the node's root pattern if no root was given, the EID, and
 * last the fixed fields. A single WriteContainer call then stores them, and each check that fails
 * returns before it.
 */
#include "platform/container/ctl/qxctl.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/container/manager/env_manager.h"
#include "platform/container/registry/config_parser.h"
#include "platform/container/registry/registry.h"

namespace {

std::atomic<bool> g_register_fails{false};

bool IsFolder(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder.
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ExpandVeid(std::string pattern, const std::string& veid) {
    // The search goes on behind the inserted number. With veid 101, "/r/$VEID/x" matches at 3,
    // becomes "/r/101/x", and the next search starts at 6.
    for (std::size_t at = pattern.find("$VEID"); at != std::string::npos; at = pattern.find("$VEID", at)) {
        pattern.replace(at, 5, veid);
        at += veid.size();
    }
    return pattern;
}

}  // namespace

extern "C" {

int qxctl_env_layout_version(const char* private_area) {
    if (private_area == nullptr || !IsFolder(private_area)) {
        return -1;
    }
    return IsFolder(std::string(private_area) + "/fs") ? 4 : 3;
}

int qxctl_env_register(const char* private_area, int veid, int) {
    if (g_register_fails.load() || private_area == nullptr || private_area[0] != '/' || veid <= 0 || !IsFolder(private_area)) {
        return -1;
    }
    const unsigned number = static_cast<unsigned>(veid);
    const std::string veid_text = std::to_string(veid);
    ContainerPlatform::ContainerRecord existing;
    std::string error;
    const int found = ContainerPlatform::LoadContainer(number, &existing, &error);
    // The same private area may be registered again, which rewrites its record; a number used by a
    // different one is refused.
    if (found == 0 && existing.private_area != private_area) {
        return -1;
    }
    // ENOENT means the number is free. After another error a record may exist that cannot be read,
    // so it is not overwritten.
    if (found != 0 && found != ENOENT) {
        return -1;
    }
    std::map<std::string, std::string> values;
    const std::string own = std::string(private_area) + "/ve.conf";
    struct stat status;
    // A missing "ve.conf" is no error: values stays empty and the root comes from the node
    // settings below.
    if (::stat(own.c_str(), &status) == 0) {
        QXA::QXAEnvConfigBashParser parser(veid_text);
        if (parser.parseFile(own) != 0) {
            return -1;
        }
        values = parser.values();
    }
    if (values["VE_ROOT"].empty()) {
        ContainerPlatform::NodeSettings settings;
        if (ContainerPlatform::LoadNodeSettings(&settings, &error) != 0 || settings.global("ve_root").empty()) {
            return -1;
        }
        values["VE_ROOT"] = ExpandVeid(settings.global("ve_root"), veid_text);
    }
    // The EID the agent bound to this container wins over a copied
    // configuration's; an EID that another container carries is dropped,
    // so that one EID never names two containers.
    if (const std::string bound = QXA::QXAEnvMLocal::boundEid(number, private_area); !bound.empty()) {
        values["EID"] = bound;
    }
    if (const auto eid = values.find("EID"); eid != values.end()) {
        unsigned carrier = 0;
        // A carrier of 0 means nobody has the EID. If 102 carries it while 101 is being
        // registered, 101 goes on without an EID; a failed lookup drops it too, since uniqueness
        // is then unproven.
        if (QXA::QXAEnvMLocal().findByEid(eid->second, &carrier) != 0 || (carrier != 0 && carrier != number)) {
            values.erase(eid);
        }
    }
    // Set last, so that a configuration copied from another container cannot bring along its
    // number, path or state.
    values["VEID"] = veid_text;
    values["VE_PRIVATE"] = private_area;
    values["STATUS"] = std::to_string(ContainerPlatform::kStatusDown);
    values["VELAYOUT"] = std::to_string(qxctl_env_layout_version(private_area));
    return ContainerPlatform::WriteContainer(number, values, &error) == 0 ? 0 : -1;
}

int qxctl_get_envid_by_name(const char* name) {
    // An empty name is refused here, as it would otherwise match the first container without a
    // name.
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    std::vector<unsigned> veids;
    std::string error;
    if (ContainerPlatform::ListContainers(&veids, &error) != 0) {
        return -1;
    }
    for (const unsigned veid : veids) {
        ContainerPlatform::ContainerRecord record;
        // Records that fail to load are skipped, so one bad record does not hide the others. The
        // first match in list order wins.
        if (ContainerPlatform::LoadContainer(veid, &record, &error) == 0 && record.name == name) {
            return static_cast<int>(veid);
        }
    }
    return -1;
}

}  // extern "C"

namespace ContainerPlatform {

void SetRegisterFailure(bool fail) { g_register_fails.store(fail); }

}  // namespace ContainerPlatform
