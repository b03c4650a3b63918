// The backup node's storing of a backup: the archive over the channel, plain
// files, serializer data and metadata, the record read back, and finish with
// its roll-back.
#include <algorithm>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "plugins/QXABackupCompat91/server/backup_folders.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"

namespace QXA::Jqr91 {

// Once prepareBackup has appended the new backup to chain_, it is the last item, so back() names
// the folder that plain files go to.
int QXABackupDeserializerLocalPrototype::newBackupFolder(std::string& path) {
    if (!storage_ || chain_.empty()) {
        QXL::setErrorMessage("No backup was prepared");
        return -1;
    }
    return backupFolder(*storage_, chain_.back(), custom(), path);
}

// Arms the roll-back: rollback_ becomes true only when the transfer has started; later
// fillBackupInfo clears it on success, and finish acts on it. The receiver gets the folders of the
// whole chain, full backup first and the new one last.
int QXABackupDeserializerLocalPrototype::storeDravlinFile(QXL::QXLChannelEndSP channel) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::storeDravlinFile(QXL::QXLChannelEndSP)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("storeDravlinFile");
    getContextLocal().freportProgress("Backup storage: receiving backup file");
    if (!receiver_ || !storage_ || chain_.empty()) {
        QXL::setErrorMessage("No backup was prepared");
        rollback_ = false;
        return endCommand(-1);
    }
    // Every folder of the chain must be found: a missing one would leave the
    // server without the bases, or (an empty path) without any folder.
    QXL::QXLBackupFileList paths;
    if (chainFolders(*storage_, chain_, custom(), paths) != 0) {
        log.put(1, "%s", QXL::getErrorMessage());
        rollback_ = false;
        return endCommand(-1);
    }
    int result = receiver_->setTarget(paths, std::move(channel), requestLocal().context(), TransferMode::Backup);
    if (result == 0)
        result = receiver_->startTransferData();
    // Set before the mark below is tried: if marking fails, the command fails too, but the
    // transfer has already started, so finish must still roll the backup back.
    rollback_ = result == 0;
    if (result == 0) {
        // Unfinished from now on: a node stopped hard rolls it back at its
        // next start.
        if (const int marked = storage_->markTransferStarted(new_id_, custom()); marked != 0)
            result = marked;
    }
    return endCommand(result);
}

// Ends with the receiver's own result and leaves rollback_ alone, so after a failed transfer it is
// still true from storeDravlinFile.
int QXABackupDeserializerLocalPrototype::waitStoreDravlinFinish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::waitStoreDravlinFinish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("waitStoreDravlinFinish");
    if (!receiver_) {
        QXL::setErrorMessage("No backup was prepared");
        return endCommand(-1);
    }
    return endCommand(receiver_->waitFinish());
}

int QXABackupDeserializerLocalPrototype::storeFile(QXL::QXLChannelEndSP channel, std::string name,
                                                   bool closeOnFinish) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupDeserializerLocalPrototype::storeFile(QXL::QXLChannelEndSP, std::string, bool)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("storeFile");
    getContextLocal().freportProgress("Backup storage: receiving backup file");
    // Stays -1 for each failure before the receiving starts. A missing folder, a routine that was
    // not created and a receiver that did not initialise all end with the same text, which
    // replaces the earlier one.
    int result = -1;
    std::string folder;
    QXL::QXLFileRoutineSP routine;
    if (newBackupFolder(folder) == 0)
        routine = QXL::QXLFilerLocal(accessProvider()).createRoutine(folder, name);
    if (!routine || file_receiver_.init(std::move(channel), routine, QXL::QXLFilerOptions(0)) != 0) {
        QXL::setErrorMessage("Can't open %s for writing", name.c_str());
        log.put(1, "[QXABackupDeserializerLocalPrototype::storeFile] %s", QXL::getErrorMessage());
        return endCommand(result);
    }
    file_receiver_.setCloseOnFinish(closeOnFinish);
    result = file_receiver_.startReceiveData();
    return endCommand(result);
}

// Waits on the one file_receiver_ that storeFile sets up anew for each file, so a file's result
// has to be fetched before the next storeFile.
int QXABackupDeserializerLocalPrototype::waitStoreFileFinish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::waitStoreFileFinish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("waitStoreFileFinish");
    return endCommand(file_receiver_.waitFinish());
}

int QXABackupDeserializerLocalPrototype::putSerializerData(const QXL::QXLAnyData& data) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupDeserializerLocalPrototype::putSerializerData(const QXL::QXLAnyData&)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("putSerializerData");
    getContextLocal().freportProgress("Backup storage: storing private backup data");
    if (!storage_ || chain_.empty()) {
        QXL::setErrorMessage("No backup was prepared");
        return endCommand(-1);
    }
    // A full backup is alone in its chain and skips this. For an increment the base's list is
    // updated first and its own data is stored afterwards; if that second step fails, the list
    // already names this backup, and finish takes the name out again when it rolls back.
    if (chain_.size() > 1) {
        // An increment the chain list does not name could never be restored:
        // a failed update fails the command, and finish rolls it back. The
        // list is read and written in one storage step and this backup is
        // added to it as it stands then, so that another increment of the
        // chain stored meanwhile stays listed.
        const int updated = storage_->updateSerializerData(
            base_id_,
            [this](QXL::QXLMessageTree& base) {
                // Say the stored list was F, A at prepareBackup and another increment B has been
                // added since: listed starts as F, A, B and ends as F, A, B and the new id,
                // although chain_ knows nothing of B.
                std::vector<std::string> listed;
                if (readChainList(base, listed) != 0 ||
                    std::any_of(listed.begin(), listed.end(),
                                [this](const std::string& id) { return !isBackupOf(id, envEidText()); }))
                    listed.assign(chain_.begin(), chain_.end() - 1);  // the list as prepare found it
                // Keeps a repeated putSerializerData from listing the id twice.
                if (std::find(listed.begin(), listed.end(), new_id_) == listed.end())
                    listed.push_back(new_id_);
                writeChainList(base, listed);
                return true;
            },
            custom());
        if (updated != 0) {
            const std::string why = QXL::getErrorMessage();
            QXL::setErrorMessage("Can't update the chain of backup %s: %s", base_id_.c_str(), why.c_str());
            log.put(1, "%s", QXL::getErrorMessage());
            return endCommand(updated);
        }
    }
    // The caller's data is const, so the chain fields are taken out of a copy and only the copy is
    // stored.
    QXL::QXLAnyData own = data;
    dropChainFields(own.block());
    return endCommand(storage_->putSerializerData(new_id_, own, custom()));
}

int QXABackupDeserializerLocalPrototype::putMetadata(const QXL::QXLInfo& info, const QXL::QXLAnyData& data) {
    QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::putMetadata(const QXL::QXLInfo&, "
               "const QXL::QXLAnyData&)")
        .put(4, "Calling");
    beginCommand("putMetadata");
    if (!storage_ || new_id_.empty()) {
        QXL::setErrorMessage("No backup was prepared");
        return endCommand(-1);
    }
    // The info is written only after the metadata has been stored; the first failure is the
    // command's result and leaves rollback_ as it was.
    int result = storage_->putMetadata(new_id_, data, custom());
    if (result == 0)
        result = storage_->putInfo(new_id_, info, custom());
    return endCommand(result);
}

int QXABackupDeserializerLocalPrototype::fillBackupInfo() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::fillBackupInfo()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("fillBackupInfo");
    getContextLocal().freportProgress("Backup storage: filling resultant backup info");
    if (!storage_ || !params_ || new_id_.empty()) {
        QXL::setErrorMessage("No backup was prepared");
        return endCommand(-1);
    }
    int result = storage_->markRecordFilled(new_id_, custom());
    if (result == 0) {
        result = storage_->getBackupInfo(new_id_, params_->backup, custom());
        // A 310 from the read counts as success and so causes no roll-back; any other non-zero
        // code does.
        if (result == 310)
            result = 0;
    }
    // Decides whether finish keeps the backup: success disarms the roll-back, while a failure arms
    // it even if storeDravlinFile never did.
    rollback_ = result != 0;
    return endCommand(result);
}

int QXABackupDeserializerLocalPrototype::finish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::finish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("finish");
    // The wait comes first because the roll-back must not remove a folder that the transfer is
    // still using. Its result is dropped here; waitStoreDravlinFinish is the command that reports
    // it.
    if (receiver_) {
        receiver_->waitFinish();
        receiver_.reset();
    }
    if (rollback_ && storage_ && !new_id_.empty()) {
        log.put(4, "[QXABackupDeserializerLocalPrototype::finish] Rolling back changes");
        // A failed roll-back is logged and not returned: the list below is mended all the same,
        // and finish answers with the result of baseFinish.
        if (storage_->rollback({new_id_}, custom()) != 0)
            log.put(2, "[QXABackupDeserializerLocalPrototype::finish] %s", QXL::getErrorMessage());
        // The full backup's chain list must not name the removed backup.
        // One storage step, as the list's update: another increment's entry
        // stays.
        if (!base_id_.empty() && base_id_ != new_id_) {
            // Takes out this id alone: F, A, new, B becomes F, A, B. The function returns false
            // when the list can't be read or lacks the id, as nothing was changed then.
            const int mended = storage_->updateSerializerData(
                base_id_,
                [this](QXL::QXLMessageTree& base) {
                    std::vector<std::string> listed;
                    if (readChainList(base, listed) != 0 ||
                        std::find(listed.begin(), listed.end(), new_id_) == listed.end())
                        return false;
                    std::erase(listed, new_id_);
                    writeChainList(base, listed);
                    return true;
                },
                custom());
            // A base that is gone has no list left to mend, so that code is not worth a log line.
            if (mended != 0 && mended != QXL::kErrorBackupNotFound)
                log.put(1, "[QXABackupDeserializerLocalPrototype::finish] Can't mend the chain of %s: %s",
                        base_id_.c_str(), QXL::getErrorMessage());
        }
        // Cleared so that a second finish does not roll back again.
        rollback_ = false;
    }
    return endCommand(baseFinish());
}

}  // namespace QXA::Jqr91
