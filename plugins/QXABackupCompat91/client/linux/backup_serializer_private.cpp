// The node backup's private-area step (setBackupType, backupPrivate): not
// built yet; both commands answer "not built" and change nothing.
#include "platform/agent/error_tables.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"

namespace QXA::Jqr91 {

int QXABackupSerializerLocalLinuxPrototype::setBackupType(int) {
    beginCommand("setBackupType");
    return endCommand(QXL::kErrorNotBuilt, "not built");
}

int QXABackupSerializerLocalLinuxPrototype::backupPrivate(QXL::QXLChannelEndSP) {
    beginCommand("backupPrivate");
    return endCommand(QXL::kErrorNotBuilt, "not built");
}

}  // namespace QXA::Jqr91
