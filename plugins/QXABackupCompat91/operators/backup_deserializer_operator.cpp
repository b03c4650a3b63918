// "backup_deserializer": the backup node's side of a backup.
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"

namespace QXA::Jqr91 {

namespace {

using BackupHandler = void (QXABackupDeserializerOperator::*)(QXL::QXLRequestLocal&);

QXL::QXLOperatorFunctionalPrototype::QXLOpMethodInfo backupCommand(BackupHandler handler) {
    return {static_cast<QXL::QXLOperatorFunctionalPrototype::Handler>(handler), 0, nullptr};
}

}  // namespace

QXABackupDeserializerOperator::QXABackupDeserializerOperator() {
    QXA_LOGGER("QXA::Jqr91::QXABackupDeserializerOperator::QXABackupDeserializerOperator()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXABackupDeserializerOperator::QXABackupDeserializerOperator()");
    const QXL::scalarPair<const char*, QXLOpMethodInfo> entries[] = {
        {"prepareBackup", backupCommand(&QXABackupDeserializerOperator::prepareBackup)},
        {"storeDravlinFile", backupCommand(&QXABackupDeserializerOperator::storeDravlinFile)},
        {"waitStoreDravlinFinish", backupCommand(&QXABackupDeserializerOperator::waitStoreDravlinFinish)},
        {"storeFile", backupCommand(&QXABackupDeserializerOperator::storeFile)},
        {"waitStoreFileFinish", backupCommand(&QXABackupDeserializerOperator::waitStoreFileFinish)},
        {"fillBackupInfo", backupCommand(&QXABackupDeserializerOperator::fillBackupInfo)},
        {"putSerializerData", backupCommand(&QXABackupDeserializerOperator::putSerializerData)},
        {"putMetadata", backupCommand(&QXABackupDeserializerOperator::putMetadata)},
        {"cleanupOldBackups", backupCommand(&QXABackupDeserializerOperator::cleanupOldBackups)},
        {"", {}},
    };
    fillCommands(entries);
}

std::shared_ptr<QXL::QXLHaulSerializerBaseParams> QXABackupDeserializerOperator::newParams() {
    return std::make_shared<QXL::QXLBackupDeserializerParams>();
}

int QXABackupDeserializerOperator::deserializeParams(QXL::QXLTreeIterator& request,
                                                     std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    auto* record = dynamic_cast<QXL::QXLBackupDeserializerParams*>(params.get());
    if (record == nullptr)
        return -1;
    return QXL::getObj(request, *record, 0);
}

int QXABackupDeserializerOperator::serializeParams(std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params,
                                                   QXL::QXLTreeIterator& message) {
    auto* record = dynamic_cast<QXL::QXLBackupDeserializerParams*>(params.get());
    if (record == nullptr)
        return -1;
    return QXL::putObj(message, *record, 0);
}

QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXABackupDeserializerOperator::createSerializer() {
    return QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype>(
        new QXABackupDeserializerLocalPrototype(QXL::QXLOpSyncAccessPrototype::createInstance("", this)));
}

int QXABackupDeserializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                  std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    return dynamic_cast<QXABackupDeserializerLocalPrototype&>(prototype).init(
        std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

QXL::QXLBackupDeserializerPrototype* QXABackupDeserializerOperator::getSerializer() const {
    return dynamic_cast<QXL::QXLBackupDeserializerPrototype*>(serializer().get());
}

void QXABackupDeserializerOperator::prepareBackup(QXL::QXLRequestLocal&) {
    std::string id;
    int type = 0;
    getSerializer()->prepareBackup(&id, &type);
}

void QXABackupDeserializerOperator::storeDravlinFile(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel) {
        request.beginCommand("storeDravlinFile");
        request.endCommand(QXL::QXLRequestErrorData(-1, "the request names no data channel"));
        return;
    }
    getSerializer()->storeDravlinFile(std::move(channel));
}

void QXABackupDeserializerOperator::waitStoreDravlinFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitStoreDravlinFinish();
}

void QXABackupDeserializerOperator::storeFile(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel) {
        request.beginCommand("storeFile");
        request.endCommand(QXL::QXLRequestErrorData(-1, "the request names no data channel"));
        return;
    }
    auto cursor = request.message().getIterator();
    std::string name;
    bool close_on_finish = false;
    if (cursor.getValueBase64(name, chain::kTagFileName) != 0)
        name.clear();
    if (cursor.getValue(close_on_finish, chain::kTagCloseOnFinish) != 0)
        close_on_finish = false;
    getSerializer()->storeFile(std::move(channel), name, close_on_finish);
}

void QXABackupDeserializerOperator::waitStoreFileFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitStoreFileFinish();
}

void QXABackupDeserializerOperator::fillBackupInfo(QXL::QXLRequestLocal&) {
    getSerializer()->fillBackupInfo();
}

void QXABackupDeserializerOperator::putSerializerData(QXL::QXLRequestLocal& request) {
    auto cursor = request.message().getIterator();
    QXL::QXLAnyData data(chain::kTagBlock);
    if (QXL::QXLAnyData::Reader(QXL::kReaderRequired).read(cursor, data) != 0) {
        request.beginCommand("putSerializerData");
        addError(request, QXL::kErrorParamRequired);
        return;
    }
    getSerializer()->putSerializerData(data);
}

void QXABackupDeserializerOperator::putMetadata(QXL::QXLRequestLocal& request) {
    auto cursor = request.message().getIterator();
    QXL::QXLInfo info;
    QXL::QXLAnyData data(chain::kTagBlock);
    if (QXL::getObject(cursor, info, QXL::QXLInfo::Reader(), chain::kTagInfo) != 0)
        info = QXL::QXLInfo();
    if (QXL::QXLAnyData::Reader(QXL::kReaderOptional).read(cursor, data) != 0)
        data = QXL::QXLAnyData(chain::kTagBlock);
    getSerializer()->putMetadata(info, data);
}

void QXABackupDeserializerOperator::cleanupOldBackups(QXL::QXLRequestLocal&) {
    getSerializer()->cleanupOldBackups();
}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupDeserializerOperator =
    QXL::newOperatorFactory<QXABackupDeserializerOperator, 10, 20, 4, true>("backup_deserializer", "", 0);

}  // namespace QXA::Jqr91
