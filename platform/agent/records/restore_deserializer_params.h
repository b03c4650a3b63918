// The parameters of a container-node restore ("qxlin_restore_deserializer",
// "qxlin_selective_restore_deserializer"): the backup's id (the backed-up
// container's EID text, "/" and the creation time), the container to restore
// into (EID_INVALID: none named) and the request's restore options, which
// may be absent.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/records/guid.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

struct QXLRestoreOptions {
    // Restore over conflicts (another container on the backed-up number, a
    // failed template check or registration, ...).
    bool force = false;
};

class QXLRestoreDeserializerParams : public QXLHaulSerializerBaseParams {
  public:
    std::string backupId;
    QXLEID targetEid;
    std::shared_ptr<QXLRestoreOptions> options;
};

}  // namespace QXL
