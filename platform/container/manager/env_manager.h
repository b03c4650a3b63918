// The agent's local container manager over the platform's registry: the
// container records by EID, the node's settings, the EID of a container
// number, and new container numbers. Numbers are handed out under a file lock
// so that requests in several processes never get the same one; the last one
// handed out is kept in "current_veid" beside "current_veid.lock", in the
// agent's base folder (/var/lib/qxagent below the platform root).
//
// The agent also knows containers that the registry does not hold yet: a
// restore into a new container registers its number and EID with the agent
// (addNewEnv) before the container exists, and binds the EID to the private
// area it moves into place (updateEnvEID) before the platform registers it.
// Those bindings are files below the base folder ("envs/EID.conf", written
// whole under "envs.lock"); the platform's registration takes the EID bound
// to its private area. No binding ever gives an EID that a registered
// container carries to another one, nor a number to a second EID.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/container/registry/registry.h"

namespace QXA {

class QXAEnvMLocal {
public:
    // The container manager's filter value that takes every record whole.
    static constexpr unsigned kAllConfig = 0xffffffffu;
    // The first number handed out on a node without containers.
    static constexpr unsigned kFirstVeid = 100;

    // The records of the containers with these EIDs (each EID matched
    // without regard to case or braces), appended to records in the order
    // asked; an EID that names no container adds nothing. An empty set asks
    // for every container. Returns 0, or -1 with the last-error text set when
    // a record cannot be read (the records before it stay). filter keeps
    // the groups of configuration keys its bits name (manager/env_filter.h):
    // 0 none, kAllConfig every key; the number, EID and state always stay.
    [[nodiscard]] int getInfo(const std::vector<std::string>& eids,
                              std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>>* records,
                              unsigned filter);
    // The node's settings, in a new object stored in *settings first.
    [[nodiscard]] int getVtSettings(std::shared_ptr<ContainerPlatform::NodeSettings>* settings);
    // The EID of container veid, "" when it is not registered. Returns 0,
    // or -1 when its record cannot be read.
    [[nodiscard]] int findByVeid(unsigned veid, std::string* eid);
    // A number that no registered container has and that was never handed
    // out before: one past the larger of "current_veid" and the highest
    // registered number. Returns 0, or -1 with the last-error text set.
    [[nodiscard]] int allocateVeidFromMaster(unsigned* veid);

    // The number of the container with this EID (a registered one first,
    // then one known to the agent only); 0 in *veid when none. Returns 0, or
    // -1 with the last-error text set when eid is no GUID or the registry
    // cannot be read.
    [[nodiscard]] int findByEid(const std::string& eid, unsigned* veid);
    // Makes container veid known to the agent under eid. 0 when done or
    // already so; -1 with the last-error text set when eid is no GUID,
    // another container carries eid, or container veid carries another EID.
    [[nodiscard]] int addNewEnv(unsigned veid, const std::string& eid);
    // Binds eid to the container whose private area is private_area: at once
    // when it is registered, otherwise when the platform registers it. -1
    // with the last-error text set when eid is no GUID, private_area is not
    // absolute, or another registered container carries eid.
    [[nodiscard]] int updateEnvEID(const std::string& eid, const std::string& private_area);

    // The EID bound by the agent to container veid or to private_area, ""
    // when none (the platform's registration asks).
    static std::string boundEid(unsigned veid, const std::string& private_area);

    // The folder of "current_veid" and its lock.
    static std::string BaseFolder();
};

}  // namespace QXA
