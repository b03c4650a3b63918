// "restore_serializer": the backup node's side of a whole restore.
#include "platform/agent/binding/message_binding.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"

namespace QXA::Jqr91 {

namespace {

using RestoreHandler = void (QXARestoreSerializerOperator::*)(QXL::QXLRequestLocal&);

QXL::QXLOperatorFunctionalPrototype::QXLOpMethodInfo restoreCommand(RestoreHandler handler) {
    return {static_cast<QXL::QXLOperatorFunctionalPrototype::Handler>(handler), 0, nullptr};
}

}  // namespace

QXARestoreSerializerOperator::QXARestoreSerializerOperator() {
    QXA_LOGGER("QXA::Jqr91::QXARestoreSerializerOperator::QXARestoreSerializerOperator()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXARestoreSerializerOperator::QXARestoreSerializerOperator()");
    // Peers call the third command by this spelling.
    const QXL::scalarPair<const char*, QXLOpMethodInfo> entries[] = {
        {"prepareRestore", restoreCommand(&QXARestoreSerializerOperator::prepareRestore)},
        {"restoreDravlinFile", restoreCommand(&QXARestoreSerializerOperator::restoreDravlinFile)},
        {"waitRetoreDravlinFinish", restoreCommand(&QXARestoreSerializerOperator::waitRetoreDravlinFinish)},
        {"restoreFile", restoreCommand(&QXARestoreSerializerOperator::restoreFile)},
        {"waitRestoreFileFinish", restoreCommand(&QXARestoreSerializerOperator::waitRestoreFileFinish)},
        {"getSerializerData", restoreCommand(&QXARestoreSerializerOperator::getSerializerData)},
        {"getMetadata", restoreCommand(&QXARestoreSerializerOperator::getMetadata)},
        {"", {}},
    };
    fillCommands(entries);
}

std::shared_ptr<QXL::QXLHaulSerializerBaseParams> QXARestoreSerializerOperator::newParams() {
    QXA_LOGGER("QXA::Jqr91::QXARestoreSerializerOperator::newParams()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXARestoreSerializerOperator::newParams()");
    return std::make_shared<QXL::QXLRestoreSerializerParams>();
}

int QXARestoreSerializerOperator::deserializeParams(QXL::QXLTreeIterator& request,
                                                    std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    auto* record = dynamic_cast<QXL::QXLRestoreSerializerParams*>(params.get());
    if (record == nullptr)
        return -1;
    return QXL::getObj(request, *record, 0);
}

int QXARestoreSerializerOperator::serializeParams(std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params,
                                                  QXL::QXLTreeIterator& message) {
    auto* record = dynamic_cast<QXL::QXLRestoreSerializerParams*>(params.get());
    if (record == nullptr)
        return -1;
    return QXL::putObj(message, *record, 0);
}

QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXARestoreSerializerOperator::createSerializer() {
    return QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype>(new QXARestoreSerializerLocalPrototype({}));
}

int QXARestoreSerializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                 std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    return dynamic_cast<QXARestoreSerializerLocalPrototype&>(prototype).init(
        std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

QXL::QXLRestoreSerializerPrototype* QXARestoreSerializerOperator::getSerializer() const {
    return dynamic_cast<QXL::QXLRestoreSerializerPrototype*>(serializer().get());
}

void QXARestoreSerializerOperator::prepareRestore(QXL::QXLRequestLocal&) {
    getSerializer()->prepareRestore();
}

void QXARestoreSerializerOperator::restoreDravlinFile(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel) {
        request.beginCommand("restoreDravlinFile");
        request.endCommand(QXL::QXLRequestErrorData(-1, "the request names no data channel"));
        return;
    }
    getSerializer()->restoreDravlinFile(std::move(channel));
}

void QXARestoreSerializerOperator::waitRetoreDravlinFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitRestoreDravlinFinish();
}

void QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal& request) {
    QXA_LOGGER("void QXA::Jqr91::QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal&)")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal&)");
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel) {
        request.beginCommand("restoreFile");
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
    getSerializer()->restoreFile(std::move(channel), name, close_on_finish);
}

void QXARestoreSerializerOperator::waitRestoreFileFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitRestoreFileFinish();
}

void QXARestoreSerializerOperator::getSerializerData(QXL::QXLRequestLocal&) {
    QXL::QXLAnyData data(chain::kTagBlock);
    getSerializer()->getSerializerData(&data);
}

void QXARestoreSerializerOperator::getMetadata(QXL::QXLRequestLocal&) {
    QXL::QXLAnyData data(chain::kTagBlock);
    getSerializer()->getMetadata(&data);
}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreSerializerOperator =
    QXL::newOperatorFactory<QXARestoreSerializerOperator, 10, 20, 4, true>("restore_serializer", "", 0);

}  // namespace QXA::Jqr91
