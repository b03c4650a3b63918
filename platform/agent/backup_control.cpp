/*
 * Keeps one atomic flag for each of the two backup managers, which the init and fini functions set
 * and log, and builds the names of backup controls.
 */
#include "platform/agent/backup_control.h"

#include <atomic>

#include "platform/agent/logger.h"

namespace QXA {

const char* const QXAEnv::type = "qx";

}  // namespace QXA

namespace QXL {

namespace {

std::atomic<int> qxl_manager{0};
std::atomic<int> qxa_manager{0};

void Change(std::atomic<int>& manager, int value, const char* what) {
    // Stores instead of adding, so a repeated start still leaves 1 and a stop without a start
    // leaves 0.
    manager.store(value);
    Log2("agent", __FILE__, __LINE__, __func__, "").put(4, "%s", what);
}

}  // namespace

BackupControl::Name::Name(const char* type, const char* system, int variant) {
    // A null part becomes empty: null, "linux" and 2 give "-linux-2".
    text_ = std::string(type != nullptr ? type : "") + "-" + (system != nullptr ? system : "");
    if (variant != 0)
        text_ += "-" + std::to_string(variant);
}

void initQXLBackupManagerLocal() {
    Change(qxl_manager, 1, "Backup manager started");
}
void finiQXLBackupManagerLocal() {
    Change(qxl_manager, 0, "Backup manager stopped");
}
void initQXABackupManagerLocal() {
    Change(qxa_manager, 1, "Container backup manager started");
}
void finiQXABackupManagerLocal() {
    Change(qxa_manager, 0, "Container backup manager stopped");
}
int backupManagersStarted() {
    return qxl_manager.load() + qxa_manager.load();
}

}  // namespace QXL
