// Where the engine keeps its snapshot files while a container is backed up:
// on the backup storage's own disk when that is a local folder.
#include <cstdlib>

#include "platform/agent/fs_utils.h"
#include "platform/agent/logger.h"
#include "platform/agent/storage_config.h"
#include "plugins/QXABackupCompat91/entry/plugin_entry.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kSnapshotTmpDirVariable[] = "DRAVLIN_SNAPSHOT_TMP_DIR";
constexpr char kDefaultSnapshotTmpDir[] = "/qx/tmp";
constexpr unsigned kFolderKind = 0x4000;

}  // namespace

void setSnapshotTmpDir() {
    const QXL::Logger log = QXL::Log2("QXABackupCompat91", __FILE__, __LINE__, __func__, "");
    if (std::getenv(kSnapshotTmpDirVariable) != nullptr) {
        log.put(4, "DRAVLIN_SNAPSHOT_TMP_DIR already set");
        return;
    }
    QXL::QXLBackupStorageMLocalImpl40 storage{nullptr};
    QXL::QXLDSConfiguration configuration;
    std::string candidate = kDefaultSnapshotTmpDir;
    if (storage.getStorageConfig(&configuration) == 0 &&
        configuration.location.type == QXL::DSLT_LOCAL &&
        QXL::fentryExists(configuration.location.path, kFolderKind))
        candidate = configuration.location.path;
    ::setenv(kSnapshotTmpDirVariable, candidate.c_str(), 1);
    log.put(4, "Set dravlin temporary directory to %s", candidate.c_str());
}

}  // namespace QXA::Jqr91
