// The folders of a backup and of a chain, as the backup node's prototypes
// hand them to the node file channel or to a plain file's transfer. The
// storage answers with an absolute path or a failure; an empty or relative
// path would let the transfer run against the process's working folder, so
// it counts as a failure too.
#pragma once

#include <string>
#include <utility>

#include "platform/agent/agent_types.h"
#include "platform/agent/storage/backup_storage.h"

namespace QXA::Jqr91 {

// The backup's folder; -1 with the last-error text "Can't open the folder of
// backup ID: why" when the storage gives no absolute path.
int backupFolder(QXL::QXLBackupStorageMBaseLocal& storage, const std::string& id,
                 const QXL::QXLDSLocation* custom, std::string& path);
// The folders of every backup of the chain (its ids, full backup first), in
// its order; -1 at the first one missing (the text as above), paths then as
// they were.
template <class Chain>
int chainFolders(QXL::QXLBackupStorageMBaseLocal& storage, const Chain& chain, const QXL::QXLDSLocation* custom,
                 QXL::QXLBackupFileList& paths) {
    QXL::QXLBackupFileList found;
    for (const std::string& id : chain) {
        std::string path;
        if (backupFolder(storage, id, custom, path) != 0)
            return -1;
        found.push_back(std::move(path));
    }
    paths = std::move(found);
    return 0;
}

}  // namespace QXA::Jqr91
