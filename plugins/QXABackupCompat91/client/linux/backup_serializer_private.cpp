// The node backup's private-area commands: the step itself is
// private_area_backup.h, over this request's members.
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/private_area_backup.h"

namespace QXA::Jqr91 {

int QXABackupSerializerLocalLinuxPrototype::setBackupType(int type) {
    return QXA::Jqr91::setBackupType(getRequest(), m_engine.get(), type);
}

int QXABackupSerializerLocalLinuxPrototype::backupPrivate(QXL::QXLChannelEndSP channel) {
    return QXA::Jqr91::backupPrivate(
        getRequest(), {m_engine, m_envLock, m_backend, m_snapshotPaths, m_env.get()}, std::move(channel));
}

}  // namespace QXA::Jqr91
