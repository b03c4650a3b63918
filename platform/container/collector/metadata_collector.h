// The agent's backup-metadata collector of containers, type "quarvane": it
// describes the container of a backup, so that a restore on any node knows
// what it rebuilds. Into the metadata block it writes the container's record
// (QXL::QXLEnv: EID, state, configuration) under 1624, where the whole
// restore reads it back; into the backup's information a short summary
// (name "quarvane"; children "eid", "veid", "name", "ostemplate", "status").
//
// Collectors are the agent's and are looked up by type name; the stand-in
// knows this one type.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/operator_factory.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/info.h"

namespace QXL {

class QXLBackupMetadataCollectorLocal {
public:
    virtual ~QXLBackupMetadataCollectorLocal() = default;
    // Fills data and info for the container eid. 0, or -1 with the
    // last-error text set; on a failure data and info are unchanged.
    virtual int collect(QXLAnyData& data, QXLInfo& info, const QXLEID& eid) = 0;
};

}  // namespace QXL

namespace QXA {

inline constexpr const char* kContainerCollectorType = "quarvane";

class QXAEnvMetadataCollector : public QXL::QXLBackupMetadataCollectorLocal {
public:
    int collect(QXL::QXLAnyData& data, QXL::QXLInfo& info, const QXL::QXLEID& eid) override;
};

// The collector of that type name, empty for a type the node has none of.
std::shared_ptr<QXL::QXLBackupMetadataCollectorLocal> getBackupMetadataCollectorLocal(
    QXL::QXLAccessProviderSP access, const std::string& type);

}  // namespace QXA
