/*
 * Serves a stored backup back to the requester. prepareRestore works out which backups the restore
 * needs and leaves them in chain_, full backup first and the restored one last; the commands after
 * it depend on that result. The archive is sent from the folders of the whole chain through
 * receiver_, while plain files, serializer data and metadata come from the restored backup alone.
 * Each transfer has a start command and a wait command, and finish waits for an archive transfer
 * that is still running. The storage is only read here, so there is no roll-back.
 */
#include "plugins/QXABackupCompat91/server/restore_serializer.h"

#include <algorithm>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/security.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/server/backup_folders.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kNotPrepared[] = "The restore was not prepared";

// The null test matters because getSerializerData and getMetadata hand their pointer to the answer
// even after refusing it as null.
int answerBlock(QXL::QXLMessageTree& answer, const QXL::QXLAnyData* data) {
    if (data == nullptr)
        return 0;
    auto cursor = answer.getIterator();
    return QXL::QXLAnyData::Writer().write(cursor, *data);
}

}  // namespace

QXARestoreSerializerLocalPrototype::QXARestoreSerializerLocalPrototype(QXL::QXLAccessProviderSP access)
    : QXL::QXLHaulSerializerBaseLocalPrototype(std::move(access)) {
    QXA_LOGGER("QXA::Jqr91::QXARestoreSerializerLocalPrototype::QXARestoreSerializerLocalPrototype(QXL::QXLAccessProviderSP)")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXARestoreSerializerLocalPrototype::QXARestoreSerializerLocalPrototype(QXL::QXLAccessProviderSP)");
}


int QXARestoreSerializerLocalPrototype::init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
                                             std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::init("
                                "std::shared_ptr<QXL::QXLConnectionInfo>, "
                                "std::shared_ptr<QXL::QXLHaulSerializerBaseParams>)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("init");
    const int result = baseInit(connection, params);
    // Parameters of another type give null here without failing init; prepareRestore is where that
    // ends in "Invalid serializer params".
    params_ = std::dynamic_pointer_cast<QXL::QXLRestoreSerializerParams>(params);
    return endCommand(result);
}

int QXARestoreSerializerLocalPrototype::prepareRestore() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::prepareRestore()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("prepareRestore");
    // Cleared first, so that a failed second call does not leave the mark of an earlier success.
    // It is set again only at the two successful ends, after chain_ has been filled.
    prepared_ = false;
    int code = -1;
    auto end = [&] {
        if (code != 0)
            log.put(1, "[QXARestoreSerializerLocalPrototype::prepareRestore] prepare failed, %s", QXL::getErrorMessage());
        return endCommand(code);
    };
    // Tested before the storage is opened, so a client without the right learns nothing about
    // which backups exist.
    if (QXL::QXLAccessChecker::getClientContext().accessCheck(102) != 0) {
        code = 414;
        return end();
    }
    getContextLocal().freportProgress("Backup storage: preparing to restore operation");
    storage_ = std::dynamic_pointer_cast<QXL::QXLBackupStorageMBaseLocal>(
        QXL::QXLFunctionality<QXL::QXLLibFunctionality>::kit().getDataStorageMLocal({}, "backup"));
    if (!storage_) {
        QXL::setErrorMessage("Can't initialize backup storage");
        return end();
    }
    if (!params_) {
        QXL::setErrorMessage("Invalid serializer params");
        return end();
    }
    receiver_ = std::make_shared<QXAFileBackupReceiver>();
    if (receiver_->init() != 0) {
        QXL::setErrorMessage("Dravlin backed initialization failed");
        return end();
    }
    const std::string& id = params_->backupId.get();
    QXL::QXLAnyData block(chain::kTagBlock);
    // Any failure to read the block is reported as a backup that wasn't found, whatever the
    // storage's own reason was.
    if (storage_->getSerializerData(id, block, custom()) != 0) {
        QXL::setErrorMessage("Can't read serializer data. Backup wasn't found.");
        return end();
    }
    int type = 0;
    if (block.getIterator().getValue(type, chain::kTagBackupType) != 0)
        type = 0;  // an unreadable type reads as a full backup
    // A full backup needs no other, so its chain is itself and no list is read.
    if (type == 0) {
        chain_ = {id};
        prepared_ = true;
        code = 0;
        return end();
    }
    std::string baseId;
    if (block.getIterator().getValue(baseId, chain::kTagBaseId) != 0)
        baseId.clear();
    // The chain is the restored backup's environment's: a base or a listed
    // backup of another one is never served.
    const std::string eid = id.substr(0, id.find('/'));
    // The environment is the part of the restored id before its first slash: "ab/20240305140709"
    // gives "ab". The base and the listed backups used are held against it.
    QXL::QXLAnyData base(chain::kTagBlock);
    std::vector<std::string> listed;
    // Sets the reason only; the next test fails on the same condition, and its log line then
    // carries this text. A base id that could not be read is empty and ends here as well.
    if (!isBackupOf(baseId, eid)) {
        QXL::setErrorMessage("The base %s is not a backup of %s", baseId.c_str(), eid.c_str());
    }
    // The order of the tests counts: the storage is not asked for a base of another environment,
    // and the list is read only from a block that was loaded.
    if (!isBackupOf(baseId, eid) || storage_->getSerializerData(baseId, base, custom()) != 0 ||
        readChainList(base.block(), listed) != 0) {
        const std::string why = QXL::getErrorMessage();
        QXL::setErrorMessage("Can't get base backup information");
        log.put(1, "[QXARestoreSerializerLocalPrototype::prepareRestore]Failed to get information about base backup %s, %s",
                baseId.c_str(), why.c_str());
        return end();
    }
    // The restore needs the chain up to the chosen backup and nothing newer: from F, A, B, C a
    // restore of B takes F, A, B. The ids before it are checked against the environment; those
    // after it are not used and so not checked. An id missing from the list fails the restore.
    const auto found = std::find(listed.begin(), listed.end(), id);
    if (found == listed.end() ||
        std::any_of(listed.begin(), found, [&eid](const std::string& item) { return !isBackupOf(item, eid); })) {
        QXL::setErrorMessage("Can't determine base backups");
        return end();
    }
    chain_.assign(listed.begin(), found + 1);
    prepared_ = true;
    code = 0;
    return end();
}

// Sends the archive with the same receiver type as the backup side, in Restore mode. It returns
// once the transfer has started; waitRestoreDravlinFinish gives the outcome.
int QXARestoreSerializerLocalPrototype::restoreDravlinFile(QXL::QXLChannelEndSP channel) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::restoreDravlinFile(QXL::QXLChannelEndSP)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("restoreDravlinFile");
    getContextLocal().freportProgress("Backup storage: sending backup file");
    if (!prepared()) {
        QXL::setErrorMessage(kNotPrepared);
        return endCommand(-1);
    }
    // A folder that cannot be found fails the restore: an empty path would
    // leave the server without that part of the chain.
    QXL::QXLBackupFileList paths;
    if (chainFolders(*storage_, chain_, custom(), paths) != 0) {
        log.put(1, "%s", QXL::getErrorMessage());
        return endCommand(-1);
    }
    int code = receiver_->setTarget(paths, std::move(channel), requestLocal().context(), TransferMode::Restore);
    if (code == 0)
        code = receiver_->startTransferData();
    return endCommand(code);
}

int QXARestoreSerializerLocalPrototype::waitRestoreDravlinFinish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::waitRestoreDravlinFinish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("waitRestoreDravlinFinish");
    // There is no receiver before prepareRestore has made one, nor after finish has dropped it.
    if (!receiver_) {
        QXL::setErrorMessage(kNotPrepared);
        return endCommand(-1);
    }
    return endCommand(receiver_->waitFinish());
}

int QXARestoreSerializerLocalPrototype::restoreFile(QXL::QXLChannelEndSP channel, std::string name,
                                                    bool closeOnFinish) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXARestoreSerializerLocalPrototype::restoreFile(QXL::QXLChannelEndSP, std::string, bool)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("restoreFile");
    getContextLocal().freportProgress("Backup storage: sending file");
    int code = -1;
    std::string folder;
    QXL::QXLFileRoutineSP routine;
    // Only the last folder of the chain is used, the restored backup's own; a plain file that is
    // missing there is not looked for in the older backups.
    if (prepared() && backupFolder(*storage_, chain_.back(), custom(), folder) == 0)
        routine = QXL::QXLFilerLocal().createRoutine(folder, name);
    // Without a routine the sender is not touched. Each of these failures ends with -1 and this
    // one text, which replaces any earlier reason.
    if (!routine || sender_.init(std::move(channel), routine) != 0) {
        QXL::setErrorMessage("Can't open %s for reading", name.c_str());
        log.put(1, "[QXARestoreSerializerLocalPrototype::restoreFile] %s", QXL::getErrorMessage());
        return endCommand(code);
    }
    sender_.setCloseOnFinish(closeOnFinish);
    code = sender_.startSendData();
    return endCommand(code);
}

// Waits on the one sender_ that restoreFile sets up for each file, so a file's result has to be
// fetched before the next restoreFile.
int QXARestoreSerializerLocalPrototype::waitRestoreFileFinish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::waitRestoreFileFinish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("waitRestoreFileFinish");
    return endCommand(sender_.waitFinish());
}

int QXARestoreSerializerLocalPrototype::getSerializerData(QXL::QXLAnyData* data) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::getSerializerData(QXL::QXLAnyData*)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("getSerializerData");
    int code = -1;
    // A null data is refused with the same text as a restore that was not prepared.
    if (!prepared() || data == nullptr) {
        QXL::setErrorMessage(kNotPrepared);
    } else {
        getContextLocal().freportProgress("Backup storage: getting private backup data");
        // Reads the restored backup's own block, also for an increment; the base's block served
        // only to find the chain.
        code = storage_->getSerializerData(params_->backupId.get(), *data, custom());
    }
    return endCommandWithAnswer(code, [data](QXL::QXLMessageTree& answer) { return answerBlock(answer, data); });
}

int QXARestoreSerializerLocalPrototype::getMetadata(QXL::QXLAnyData* data) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::getMetadata(QXL::QXLAnyData*)");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("getMetadata");
    int code = -1;
    // Ends with -1 without asking the storage, as getSerializerData does.
    if (!prepared() || data == nullptr)
        QXL::setErrorMessage(kNotPrepared);
    else
        code = storage_->getMetadata(params_->backupId.get(), *data, custom());
    return endCommandWithAnswer(code, [data](QXL::QXLMessageTree& answer) { return answerBlock(answer, data); });
}

int QXARestoreSerializerLocalPrototype::finish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXARestoreSerializerLocalPrototype::finish()");
    log.put(4, "Calling [%s]", log.signature());
    beginCommand("finish");
    // Waits so that the receiver is not dropped in the middle of a transfer. The transfer's result
    // is not returned here: waitRestoreDravlinFinish reports it, and finish answers with
    // baseFinish.
    if (receiver_) {
        receiver_->waitFinish();
        receiver_.reset();
    }
    return endCommand(baseFinish());
}

}  // namespace QXA::Jqr91
