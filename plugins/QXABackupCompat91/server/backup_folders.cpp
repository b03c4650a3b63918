/*
 * Asks the storage for a backup's folder and passes on only an absolute path; on failure the
 * caller's path keeps its value.
 */
#include "plugins/QXABackupCompat91/server/backup_folders.h"

#include <utility>

#include "platform/agent/last_error.h"

namespace QXA::Jqr91 {

int backupFolder(QXL::QXLBackupStorageMBaseLocal& storage, const std::string& id,
                 const QXL::QXLDSLocation* custom, std::string& path) {
    std::string found;
    if (storage.getBackupFolder(id, found, custom) != 0 || found.empty() || found[0] != '/') {
        // Copied first, because setErrorMessage replaces the text that says why.
        const std::string why = QXL::getErrorMessage();
        QXL::setErrorMessage("Can't open the folder of backup %s: %s", id.c_str(), why.c_str());
        return -1;
    }
    path = std::move(found);
    return 0;
}

}  // namespace QXA::Jqr91
