// What the node backup asks of the agent's container services: the record of
// the container a request names, the node's virtualization settings, and the
// backup metadata of the container. One object per command, made for the
// request's access provider.
//
// Behind an interface so that a test can hand the prototype records the
// registry could never hold (a record without a container number, a failing
// request) and see that it fails cleanly.
#pragma once

#include <functional>
#include <memory>

#include "platform/agent/operator_factory.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/info.h"
#include "platform/container/registry/registry.h"

namespace QXA::Jqr91 {

class ContainerAccess {
  public:
    virtual ~ContainerAccess() = default;
    // 0 with *record the container's record (null when no container has that
    // EID), or -1 when the request failed (the last-error text may say why).
    // A record's veid of 0 means that it carried no container number.
    virtual int getInfo(const QXL::QXLEID& eid,
                        std::shared_ptr<ContainerPlatform::ContainerRecord>* record) = 0;
    // 0 with the node's settings in *settings, or -1.
    virtual int getVtSettings(std::shared_ptr<ContainerPlatform::NodeSettings>* settings) = 0;
    // The metadata collector of the container type: describes the container
    // eid into info and metadata. 0, or -1 (no collector, or it failed).
    virtual int collectMetadata(const QXL::QXLEID& eid, QXL::QXLAnyData& metadata,
                                QXL::QXLInfo& info) = 0;
};

using ContainerAccessFactory =
    std::function<std::unique_ptr<ContainerAccess>(const QXL::QXLAccessProviderSP& access)>;

// The agent's services of this node.
std::unique_ptr<ContainerAccess> newNodeContainerAccess(const QXL::QXLAccessProviderSP& access);

}  // namespace QXA::Jqr91
