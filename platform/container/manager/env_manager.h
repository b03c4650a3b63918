// The agent's local container manager over the platform's registry: the
// container records by EID, the node's settings, the EID of a container
// number, and new container numbers. Numbers are handed out under a file lock
// so that requests in several processes never get the same one; the last one
// handed out is kept in "current_veid" beside "current_veid.lock", in the
// agent's base folder (/var/lib/qxagent below the platform root).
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
    // a record cannot be read (the records before it stay).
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

    // The folder of "current_veid" and its lock.
    static std::string BaseFolder();
};

}  // namespace QXA
