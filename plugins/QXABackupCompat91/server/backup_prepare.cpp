// The backup node's first steps of a backup: rights, parameters, storage,
// the chain search and the new backup's entry.
#include <algorithm>
#include <ctime>

#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/agent/security.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kPrototypeName[] = "QXA::Jqr91::QXABackupDeserializerLocalPrototype";

// The answer of prepareBackup: the type under 1007, then the id under 1979.
struct QXLBackupDeserializerPrepWriter {
    // Pointers, not copies: prepareBackup makes the writer before it sets the id and the type, and
    // write must see the final values.
    const std::string* id;
    const int* type;
    int write(QXL::QXLMessageTree& answer) const {
        QXA_LOGGER("int QXA::Jqr91::QXLBackupDeserializerPrepWriter::write(QXL::QXLMessageTree&)")
            .put(4, "Calling [%s]", "int QXA::Jqr91::QXLBackupDeserializerPrepWriter::write(QXL::QXLMessageTree&)");
        auto cursor = answer.getIterator();
        cursor.putValue(*type, chain::kTagBackupType);
        cursor.putValue(*id, chain::kTagBackupId);
        return 0;
    }
};

// The text is parsed and compared as a GUID, so a text that does not parse equals no environment.
bool sameEid(const QXL::QXLEID& eid, const std::string& text) {
    QXL::QXLGUIDBase other;
    return other.fromString(text) && static_cast<const QXL::QXLGUIDBase&>(eid) == other;
}

}  // namespace

QXABackupDeserializerLocalPrototype::QXABackupDeserializerLocalPrototype(QXL::QXLAccessProviderSP access)
    : QXL::QXLHaulSerializerBaseLocalPrototype(std::move(access)) {
    QXA_LOGGER(kPrototypeName).put(4, "Calling [%s]", "QXABackupDeserializerLocalPrototype(QXL::QXLAccessProviderSP)");
}


std::string QXABackupDeserializerLocalPrototype::envEidText() const {
    return params_ ? params_->envEid.toString() : std::string();
}

// The order matters: the rights check comes before anything is looked up, and both searches at the
// end read params_ and storage_. A missing base does not fail the request.
int QXABackupDeserializerLocalPrototype::init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
                                              std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::init("
                                "std::shared_ptr<QXL::QXLConnectionInfo>, "
                                "std::shared_ptr<QXL::QXLHaulSerializerBaseParams>)");
    log.put(4, "Calling");
    beginCommand("init");
    int result = baseInit(connection, params);
    if (result != 0)
        return endCommand(result);
    if (QXL::Security::cannot(102)) {
        QXL::setErrorMessage("You are not allowed to create backups on this server");
        return endCommand(414);
    }
    token_holder_ = std::make_shared<QXL::QXLTokenHolder>(QXL::QXLToken::getAgentToken());
    params_ = std::dynamic_pointer_cast<QXL::QXLBackupDeserializerParams>(params);
    if (!params_) {
        QXL::setErrorMessage("Invalid parameters");
        return endCommand(-6);
    }
    // stuff() dereferences the options without a test, so they must exist before the searches
    // below.
    if (!params_->options) {
        log.put(4, "Backing up with default options");
        params_->options = std::make_shared<QXL::QXLBackupOptions>();
    }
    storage_ = std::dynamic_pointer_cast<QXL::QXLBackupStorageMBaseLocal>(
        QXL::QXLFunctionality<QXL::QXLLibFunctionality>::kit().getDataStorageMLocal(accessProvider(), "backup"));
    if (!storage_) {
        QXL::setErrorMessage("Can't initialize backup storage");
        return endCommand(402);
    }
    // A requester names a configured storage, never a folder of the host.
    if (const int checked = QXL::QXLBackupStorageMBaseLocal::checkLocation(custom()); checked != 0)
        return endCommand(checked);
    // For type 0 no base is looked for. A failed search is only logged: it leaves chain_ empty,
    // and prepareBackup then makes a full backup instead.
    if (stuff().incrementalType != 0) {
        const int found = findLastBase();  // its effect is the chain and the base id
        log.put(4, "Base search: %d", found);
    }
    result = findObsoleteBackups();
    if (result != 0) {
        log.put(3, "Failed to find obsolete backups: %s", QXL::getErrorMessage());
        // With the lowest bit of the flags set, a failed search for obsolete backups does not stop
        // the request: flags 3 lets it go on, flags 2 returns the error.
        if ((params_->options->flags & 1) != 0)
            result = 0;
    }
    return endCommand(result);
}

// Picks the newest usable backup as the base, then loads its chain. base_id_ may be left set
// although the answer is -1; what prepareBackup goes by is chain_, which stays or becomes empty on
// each of the failures here.
int QXABackupDeserializerLocalPrototype::findLastBase() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::findLastBase()");
    log.put(4, "Calling");
    std::vector<std::string> ids;
    if (storage_->listBackups(envEidText(), ids, 1, custom()) != 0)
        ids.clear();  // a failed listing finds nothing
    const std::string local = QXL::QXLConfiguration::getLocalEID();
    std::int64_t newest = 0;
    for (const std::string& id : ids) {
        // Passed over are records that can't be read, records of a kind other than 0 and those of
        // another node.
        QXL::QXLBackup record;
        if (storage_->getBackupInfo(id, record, custom()) != 0 || record.kind != 0 ||
            !sameEid(record.nodeEid, local))
            continue;
        // On equal times the later entry wins: with times 100, 300 and 300 the third id becomes
        // the base. A record with time 0 can set base_id_ but leaves newest at 0, which counts as
        // nothing found.
        if (record.creationTime >= newest) {
            base_id_ = id;
            newest = record.creationTime;
        }
    }
    if (newest == 0) {
        log.put(4, "No current backups");
        return -1;
    }
    // The limit is in days, and 0 turns it off. With 7 the chain is refused once its base is more
    // than 604800 seconds old; at exactly 604800 it is still used.
    const int maxAge = stuff().maxChainAge;
    if (maxAge != 0 &&
        static_cast<std::int64_t>(std::time(nullptr)) - newest > static_cast<std::int64_t>(maxAge) * 86400) {
        log.put(4, "Chain is too old, forcing new backup.");
        return -1;
    }
    QXL::QXLAnyData block(chain::kTagBlock);
    if (storage_->getSerializerData(base_id_, block, custom()) != 0) {
        log.put(4, "Failed to get backup data, %s", QXL::getErrorMessage());
        return -1;
    }
    // A list that names another environment's backup is not this chain.
    if (readChainList(block.block(), chain_) != 0 ||
        std::any_of(chain_.begin(), chain_.end(), [this](const std::string& id) { return !isBackupOf(id, envEidText()); }))
        chain_ = {base_id_};
    // The new backup counts towards the limit: with 3, a chain of two ids may take a third, while
    // a chain of three is refused. Values below 1 set no limit.
    const int maxBackups = stuff().maxChainBackups;
    if (maxBackups >= 1 && chain_.size() >= static_cast<std::size_t>(maxBackups)) {
        log.put(4, "Incremental chain is too long");
        chain_.clear();
        return -1;
    }
    return 0;
}

int QXABackupDeserializerLocalPrototype::prepareBackup(std::string* id, int* type) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::prepareBackup(std::string*, int*)");
    log.put(4, "Calling");
    beginCommand("prepareBackup");
    int result = -1;
    const QXLBackupDeserializerPrepWriter writer{id, type};
    auto end = [&] {
        if (result != 0)
            log.put(1, "prepare failed, %s", QXL::getErrorMessage());
        return endCommandWithAnswer(result, [&writer](QXL::QXLMessageTree& answer) { return writer.write(answer); });
    };
    if (!params_ || !storage_ || id == nullptr || type == nullptr) {
        QXL::setErrorMessage("The backup request was not initialised");
        return end();
    }
    int backupType = stuff().incrementalType;
    receiver_ = std::make_shared<QXAFileBackupReceiver>();
    if (receiver_->init() != 0) {
        QXL::setErrorMessage("Dravlin backed initialization failed");
        return end();
    }
    // Goes by the chain, since init only logs what findLastBase returned. The base id is cleared
    // as well, because finish takes a non-empty one as the sign of an increment whose chain list
    // may need mending.
    if (backupType != 0 && chain_.empty()) {
        log.put(4, "Incremental backup is impossible, creating full");
        backupType = 0;
        base_id_.clear();
    }
    char stamp[50];
    // UTC keeps the ids independent of the node's time zone. At 14:07:09 on 5 March 2024 the id is
    // the environment's id, a slash and 20240305140709; isBackupOf looks for that slash.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    new_id_ = envEidText() + "/" + stamp;
    if (storage_->createBackup(new_id_, custom()) != 0) {
        const std::string why = QXL::getErrorMessage();
        QXL::setErrorMessage("Can't initialize new backup: %s", why.c_str());
        return end();
    }
    // The type and the base must be stored: without them the increment would
    // read as a full backup and its restore could not find its base.
    QXL::QXLAnyData block(chain::kTagBlock);
    auto cursor = block.getIterator();
    cursor.putValue(backupType, chain::kTagBackupType);
    if (backupType != 0)
        cursor.putValue(base_id_, chain::kTagBaseId);
    // The entry exists by now, so a failure takes it back at once. The reason is copied before the
    // roll-back, which may replace the last-error text, and new_id_ is emptied so that
    // putMetadata, fillBackupInfo and finish find no backup to work on.
    if (storage_->putSerializerData(new_id_, block, custom()) != 0) {
        const std::string why = QXL::getErrorMessage();
        if (storage_->rollback({new_id_}, custom()) != 0)
            log.put(2, "The new backup %s stays: %s", new_id_.c_str(), QXL::getErrorMessage());
        QXL::setErrorMessage("Can't initialize new backup: %s", why.c_str());
        new_id_.clear();
        return end();
    }
    getContextLocal().freportProgress("Creating backup %s", new_id_.c_str());
    *id = new_id_;
    // The new id goes last: newBackupFolder relies on back(), and putSerializerData takes a size
    // above 1 as an increment. A full backup gives a chain of one; an increment on F, A gives F, A
    // and the new id.
    chain_.push_back(new_id_);
    *type = backupType;
    result = 0;
    return end();
}

int QXABackupDeserializerLocalPrototype::prepareFullBackup(std::string* id) {
    QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::prepareFullBackup(std::string*)")
        .put(4, "Calling");
    beginCommand("prepareFullBackup");
    const std::string value = id != nullptr ? *id : std::string();
    return endCommandWithAnswer(3304, [&value](QXL::QXLMessageTree& answer) {
        return answer.getIterator().putValue(value, chain::kTagBackupId);
    });
}

// Ends with 3304, as prepareFullBackup does, and reads nothing from the storage; a null data
// leaves the answer without a block.
int QXABackupDeserializerLocalPrototype::getBaseMetadata(QXL::QXLAnyData* data) {
    QXA_LOGGER("int QXA::Jqr91::QXABackupDeserializerLocalPrototype::getBaseMetadata(QXL::QXLAnyData*)")
        .put(4, "Calling");
    beginCommand("getBaseMetadata");
    return endCommandWithAnswer(3304, [data](QXL::QXLMessageTree& answer) {
        if (data == nullptr)
            return 0;
        auto cursor = answer.getIterator();
        return QXL::QXLAnyData::Writer().write(cursor, *data);
    });
}

}  // namespace QXA::Jqr91
