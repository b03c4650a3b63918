// The agent's backup-metadata collector of containers, type "quarvane": it
// describes the container of a backup, so that a restore on any node knows
// what it rebuilds. Into the metadata block it writes the container's record
// (QXL::QXLEnv: EID, state, configuration) under 1624, where the whole
// restore reads it back; into the backup's information a short summary
// (name "quarvane"; children "eid", "veid", "name", "ostemplate", "status").
//
// Collectors are offered by the agent's backup functionality kit under their
// type name; the node registers this one at start-up.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/backup_functionality.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/info.h"

namespace QXA {

inline constexpr const char* kContainerCollectorType = "quarvane";

class QXAEnvMetadataCollector : public QXL::QXLBackupMetadataCollectorLocal {
public:
    int collect(QXL::QXLAnyData& data, QXL::QXLInfo& info, const QXL::QXLEID& eid) override;
};

// Offers this collector under kContainerCollectorType in the process's
// backup functionality kit. Idempotent: a second call keeps the first
// registration.
void registerEnvMetadataCollector();

}  // namespace QXA
