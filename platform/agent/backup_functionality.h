// The agent's backup functionality kit: the backup-metadata collectors it
// offers by type name. A container backup asks the kit for the collector of
// its container type, which describes the container in the backup's
// metadata so that a restore on any node knows what it rebuilds. The
// collectors themselves belong to whoever knows the containers (the
// container platform registers its own at start-up); the kit lives in the
// host's library, so the host and the plug-ins it loads see one set.
//
// Lookups come from request threads: the multiplexer is locked.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/operator_factory.h"

namespace QXL {

class QXLAnyData;
class QXLInfo;
class QXLEID;

class QXLBackupMetadataCollectorLocal {
  public:
    virtual ~QXLBackupMetadataCollectorLocal() = default;
    // Fills data and info for the container eid. 0, or -1 with the
    // last-error text set; on a failure data and info are unchanged.
    virtual int collect(QXLAnyData& data, QXLInfo& info, const QXLEID& eid) = 0;
};

class QXLBackupFunctionality {
  public:
    using CollectorSP = std::shared_ptr<QXLBackupMetadataCollectorLocal>;
    using CollectorMultiplexer = QXLFunctionalMultiplexer<CollectorSP>;

    CollectorMultiplexer& getBackupMetadataCollectorMultiplexer() { return collectors_; }

    // A new collector of that type made with the access provider; null for
    // a type nobody registered.
    CollectorSP getBackupMetadataCollectorLocal(QXLAccessProviderSP access,
                                                const std::string& type) const;

  private:
    CollectorMultiplexer collectors_;
};

template <>
QXLBackupFunctionality& QXLFunctionality<QXLBackupFunctionality>::kit();

}  // namespace QXL
