/*
 * Hands a backup's removal on to the storage and, when that succeeds, reports it once at 100
 * percent to the handler left by sync, which returns the object so that both calls chain.
 */
#include "platform/agent/storage/backup_manager.h"

#include "platform/agent/storage/backup_storage.h"

namespace QXL {

QXLBackupMLocal& QXLBackupMLocal::sync(ProgressHandler handler, const std::string& text) {
    handler_ = std::move(handler);
    text_ = text;
    return *this;
}

int QXLBackupMLocal::removeBackup(const std::string& id, const QXLRemoveBackupOptions* options) {
    const QXLDSLocation* custom =
        options != nullptr && options->customStorage.isSpecified() ? &options->customStorage.get() : nullptr;
    QXLBackupStorageMBaseLocal storage(access_);
    const int code = storage.removeBackup(id, custom);
    if (handler_) {
        QXLRequestProgressData report;
        report.info = text_.empty() ? "Removed backup " + id : text_;
        report.percent = 100;
        if (code == 0)
            handler_(report);
    }
    // Dropped after a failure too: the handler serves one removal.
    handler_ = nullptr;
    return code;
}

}  // namespace QXL
