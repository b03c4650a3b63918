/*
 * Keeps one process-wide table from name to container number, which both functions use under the
 * same mutex. Reserving asks the table first and the registry second; releasing erases an entry
 * only if the number matches.
 */
#include "platform/container/ctl/name_reservations.h"

#include <map>
#include <mutex>

#include "platform/container/ctl/qxctl.h"

namespace ContainerPlatform {

namespace {

std::mutex g_reservations_lock;
// Reserved name -> the container it is reserved for.
std::map<std::string, unsigned>& Reservations() {
    static std::map<std::string, unsigned> reservations;
    return reservations;
}

}  // namespace

int ReserveContainerName(const std::string& name, unsigned veid) {
    std::lock_guard<std::mutex> hold(g_reservations_lock);
    std::map<std::string, unsigned>& reserved = Reservations();
    const auto found = reserved.find(name);
    if (found != reserved.end() && found->second != veid) {
        return static_cast<int>(found->second);
    }
    const int holder = qxctl_get_envid_by_name(name.c_str());
    // The sign is tested before the cast, since -1 (no holder) would otherwise turn into a huge
    // number and look like another container.
    if (holder >= 0 && static_cast<unsigned>(holder) != veid) {
        return holder;
    }
    // Reserving again for the same container rewrites the same entry, so a single release ends it.
    reserved[name] = veid;
    return -1;
}

void ReleaseContainerName(const std::string& name, unsigned veid) {
    std::lock_guard<std::mutex> hold(g_reservations_lock);
    std::map<std::string, unsigned>& reserved = Reservations();
    const auto found = reserved.find(name);
    if (found != reserved.end() && found->second == veid) {
        reserved.erase(found);
    }
}

}  // namespace ContainerPlatform
