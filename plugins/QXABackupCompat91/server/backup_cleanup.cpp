// The backups a new backup makes obsolete, and their removal.
#include "platform/agent/last_error.h"
#include "platform/agent/storage/backup_manager.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"

namespace QXA::Jqr91 {

// The comparison is reversed on purpose: std::priority_queue puts its greatest element on top, so
// with times 10, 20 and 30 the top is 10, the oldest.
bool CompareByTime::operator()(const QXL::QXLBackup& a, const QXL::QXLBackup& b) const {
    QXA_LOGGER("bool QXA::Jqr91::CompareByTime::operator()(const QXL::QXLBackup&, const QXL::QXLBackup&) const")
        .put(4, "Calling [%s]", "bool QXA::Jqr91::CompareByTime::operator()(const QXL::QXLBackup&, const QXL::QXLBackup&) const");
    return a.creationTime > b.creationTime;
}

// Fills obsolete_ for cleanupOldBackups and removes nothing itself. A renewal names exactly one
// backup and fails if that one does not qualify; otherwise the full backups are chosen by age and
// number, and trouble on that path still returns 0.
int QXABackupDeserializerLocalPrototype::findObsoleteBackups() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::findObsoleteBackups()");
    log.put(4, "Calling [%s]", log.signature());
    const QXL::QXLBackupOptions& options = *params_->options;
    if (!options.renewId.empty()) {
        const std::string& renew = options.renewId;
        QXL::QXLBackup record;
        if (storage_->getBackupInfo(renew, record, custom()) != 0) {
            QXL::setErrorMessage("Unable to get information about backup %s", renew.c_str());
            log.put(2, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] %s", QXL::getErrorMessage());
            return -6;
        }
        if (record.envEid != params_->envEid) {
            QXL::setErrorMessage("Attempt to renew backup of different Environment");
            log.put(2, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] %s, EID=%s, Requested EID=%s",
                    QXL::getErrorMessage(), record.envEid.toString().c_str(), envEidText().c_str());
            return -6;
        }
        if (record.kind != 0) {
            QXL::setErrorMessage("Attempt to renew non-full backup");
            log.put(2, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] %s", QXL::getErrorMessage());
            return -6;
        }
        // The new backup builds on base_id_, so removing that backup as the renewed one would take
        // away what the new one needs.
        if (base_id_ == renew) {
            QXL::setErrorMessage("A full backup cannot be replaced with an incremental one.");
            log.put(2, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] %s, %s", QXL::getErrorMessage(),
                    base_id_.c_str());
            return 2508;
        }
        obsolete_ = {renew};
        return 0;
    }
    // A negative keep means no limit. Zero without replaceOldest goes through the listing but
    // selects nothing.
    const int keep = stuff().keepFullBackups;
    if (!options.replaceOldest && keep < 0)
        return 0;
    log.put(4, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] Finding old backups");
    std::vector<std::string> ids;
    // A failed listing does not stop the new backup: obsolete_ is emptied, so the cleanup has
    // nothing to remove.
    if (storage_->listBackups(envEidText(), ids, 1, custom()) != 0) {
        log.put(2, "[QXABackupDeserializerLocalPrototype::findObsoleteBackups] Failed to get backups list: %s",
                QXL::getErrorMessage());
        obsolete_.clear();
        return 0;
    }
    std::priority_queue<QXL::QXLBackup, std::vector<QXL::QXLBackup>, CompareByTime> queue;
    for (const std::string& id : ids) {
        QXL::QXLBackup record;
        // Records that cannot be read and backups that are not full are skipped, so they neither
        // count towards keep nor get selected here.
        if (storage_->getBackupInfo(id, record, custom()) != 0 || record.kind != 0)
            continue;
        // The base of the new backup must survive, and it is left out of the count as well.
        if (!base_id_.empty() && record.id == base_id_)
            continue;
        queue.push(record);
    }
    if (!queue.empty()) {
        bool appended = false;
        if (keep > 0) {
            // Uses >= to leave room for the new backup: with keep 3 and five candidates, the three
            // oldest are selected and two remain.
            while (queue.size() >= static_cast<std::size_t>(keep)) {
                obsolete_.push_back(queue.top().id);
                queue.pop();
                appended = true;
            }
        }
        // replaceOldest selects one backup only when the limit selected none, for example with
        // keep 5 and two candidates. It never adds to what the limit took.
        if (!appended && options.replaceOldest && !queue.empty())
            obsolete_.push_back(queue.top().id);
    }
    return 0;
}

// Removes the selected backups in order and stops at the first failure: those already removed stay
// removed and the later ones are not tried.
int QXABackupDeserializerLocalPrototype::cleanupOldBackups() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::cleanupOldBackups()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("cleanupOldBackups");
    int result = 0;
    if (!obsolete_.empty()) {
        QXL::QXLRemoveBackupOptions removal;
        // Stays null when there is no custom storage. Otherwise it points at removal, which is
        // declared outside the if so that it lives through the loop.
        const QXL::QXLRemoveBackupOptions* options = nullptr;
        if (const QXL::QXLDSLocation* location = custom()) {
            removal.customStorage.set(*location);
            options = &removal;
        }
        getContextLocal().freportProgress("Removing obsolete backups");
        QXL::QXLBackupMLocal manager(accessProvider());
        QXL::QXLRequestContextPrototype& context = getContextLocal();
        for (const std::string& id : obsolete_) {
            log.put(4, "[QXABackupDeserializerLocalPrototype::cleanupOldBackups] Removing old backup %s", id.c_str());
            const int removed =
                manager.sync([&context](const QXL::QXLRequestProgressData& report) { context.reportProgress(report); }, "")
                    .removeBackup(id, options);
            if (removed != 0) {
                // The log line comes first because setErrorMessage replaces the text that
                // getErrorMessage returns here.
                log.put(2, "[QXABackupDeserializerLocalPrototype::cleanupOldBackups] Failed, %s", QXL::getErrorMessage());
                QXL::setErrorMessage("Failed to remove old backup: %s", id.c_str());
                result = -1;
                break;
            }
        }
    }
    // With the lowest bit of flags set, a failed cleanup is reported as progress and the command
    // ends as a success, so leftover old backups do not fail the new one.
    if (result != 0 && params_ && (params_->options->flags & 1) != 0) {
        getContextLocal().freportProgress("Failed to clean previous backups for new backup %s", new_id_.c_str());
        result = 0;
    }
    return endCommand(result);
}

}  // namespace QXA::Jqr91
