/*
 * Creates metadata collectors through the local factory found for a type, or gives null when there
 * is none.
 */
#include "platform/agent/backup_functionality.h"

namespace QXL {

QXLBackupFunctionality::CollectorSP QXLBackupFunctionality::getBackupMetadataCollectorLocal(
    QXLAccessProviderSP access, const std::string& type) const {
    const auto factory = collectors_.findLocalFactory(type);
    return factory != nullptr ? factory->createNew(std::move(access)) : nullptr;
}

template <>
QXLBackupFunctionality& QXLFunctionality<QXLBackupFunctionality>::kit() {
    // Built on the first call; C++ makes this initialization thread-safe.
    static QXLBackupFunctionality kit;
    return kit;
}

}  // namespace QXL
