// The client of the agent's container manager that the container-node
// operators use (one object per use, made with the node to address and the
// request's access provider): the records of containers by EID and the
// node's virtualization settings. The client only builds the requests and
// reads the answers; the manager is the agent's (on this platform,
// platform/container/service/env_service.h answers it).
//
// Why the reads are strict: the records of an answer are made by type key,
// and an item of an unknown type, or one that does not read, ends the list
// with -1 (the records before it stay), so a caller never works on a
// half-read container. A settings answer without its record is a failure.
#pragma once

#include <memory>
#include <set>

#include "platform/agent/operator_factory.h"
#include "platform/agent/records/guid.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/vt_settings.h"
#include "platform/container/service/request_agent.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/request_modificator.h"

namespace QXA {

class QXAEnvMAgent : public QXL::QXLRequestAgent, public QXL::QXLRequestModificatorImpl<QXAEnvMAgent> {
public:
    // The filter value that asks for every record whole.
    static constexpr unsigned kAllConfig = 0xffffffffu;

    // node: QXLEID::EID_INVALID for this node.
    QXAEnvMAgent(const QXL::QXLEID& node, QXL::QXLAccessProviderSP access);
    ~QXAEnvMAgent() override = default;

    // The records of the containers with these EIDs, appended to records.
    // filter 0 asks for the records without configuration; kAllConfig (the
    // value callers pass) for everything. 0, or the request's result (-1
    // for an answer that does not read; the records read before stay).
    [[nodiscard]] int getInfo(const std::set<QXL::QXLEID>& eids, QXL::QXLEnvList& records, unsigned filter);
    // The node's settings: a new record is stored in settings first, then
    // filled from the answer. 0, or non-zero (also for an answer without
    // the record).
    [[nodiscard]] int getVtSettings(std::shared_ptr<QXAVtSettings>& settings);

    QXAEnvMAgent* getThis() override { return this; }
};

}  // namespace QXA
