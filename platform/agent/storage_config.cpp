/*
 * Holds one process-wide storage configuration and a flag that makes reading it fail; the setters
 * and the reader share one mutex, and the reader gets a copy.
 */
#include "platform/agent/storage_config.h"

#include <mutex>

namespace QXL {

namespace {

std::mutex& ConfigurationLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a bare reference, so the caller must hold ConfigurationLock() for as long as it uses
// it.
QXLDSConfiguration& Configuration() {
    static QXLDSConfiguration configuration = [] {
        QXLDSConfiguration local;
        local.location.path = "/var/lib/qx/backups";
        return local;
    }();
    return configuration;
}

bool& Unreadable() {
    static bool unreadable = false;
    return unreadable;
}

}  // namespace

void QXLBackupStorageMLocal::setStorageConfigUnreadable(bool unreadable) {
    std::lock_guard<std::mutex> hold(ConfigurationLock());
    Unreadable() = unreadable;
}

int QXLBackupStorageMLocal::getStorageConfig(QXLDSConfiguration* out) const {
    if (out == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(ConfigurationLock());
    // On this path out keeps whatever the caller had in it; the stored configuration survives too,
    // and is readable once the flag clears.
    if (Unreadable())
        return -1;
    *out = Configuration();
    return 0;
}

void QXLBackupStorageMLocal::setStorageConfig(const QXLDSConfiguration& configuration) {
    std::lock_guard<std::mutex> hold(ConfigurationLock());
    Configuration() = configuration;
}

}  // namespace QXL
