// "backup_deserializer": the backup node's side of a backup.
#include "platform/agent/error_tables.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/file_command_args.h"

namespace QXA::Jqr91 {

// Maps each command name to its handler. The names are what requests call, so they must match
// exactly, and the entry with the empty name ends the table and has to stay last.
QXABackupDeserializerOperator::QXABackupDeserializerOperator() {
    QXA_LOGGER("QXA::Jqr91::QXABackupDeserializerOperator::QXABackupDeserializerOperator()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXABackupDeserializerOperator::QXABackupDeserializerOperator()");
    const QXL::scalarPair<const char*, QXLOpMethodInfo> entries[] = {
        {"prepareBackup", commandEntry(&QXABackupDeserializerOperator::prepareBackup)},
        {"storeDravlinFile", commandEntry(&QXABackupDeserializerOperator::storeDravlinFile)},
        {"waitStoreDravlinFinish", commandEntry(&QXABackupDeserializerOperator::waitStoreDravlinFinish)},
        {"storeFile", commandEntry(&QXABackupDeserializerOperator::storeFile)},
        {"waitStoreFileFinish", commandEntry(&QXABackupDeserializerOperator::waitStoreFileFinish)},
        {"fillBackupInfo", commandEntry(&QXABackupDeserializerOperator::fillBackupInfo)},
        {"putSerializerData", commandEntry(&QXABackupDeserializerOperator::putSerializerData)},
        {"putMetadata", commandEntry(&QXABackupDeserializerOperator::putMetadata)},
        {"cleanupOldBackups", commandEntry(&QXABackupDeserializerOperator::cleanupOldBackups)},
        {"", {}},
    };
    fillCommands(entries);
}

// The prototype is tied to this operator through a sync access object made from this. It is only
// constructed here; its parameters arrive later through initSerializer.
QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXABackupDeserializerOperator::createSerializer() {
    return QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype>(
        new QXABackupDeserializerLocalPrototype(QXL::QXLOpSyncAccessPrototype::createInstance("", this)));
}

// The cast is to a reference, so a prototype of another type throws std::bad_cast instead of
// giving an error code. The prototype must therefore be one that createSerializer made. The
// connection record passed on is a fresh, default one.
int QXABackupDeserializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                  std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    return dynamic_cast<QXABackupDeserializerLocalPrototype&>(prototype).init(
        std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

// Gives a borrowed pointer of the type that declares the backup commands. The handlers use it
// without a check, so the request's prototype has to be in place before any of them runs.
QXL::QXLBackupDeserializerPrototype* QXABackupDeserializerOperator::getSerializer() const {
    return dynamic_cast<QXL::QXLBackupDeserializerPrototype*>(serializer().get());
}

// id and type only give the prototype somewhere to write; the handler drops both, as the prototype
// itself ends the command with its answer.
void QXABackupDeserializerOperator::prepareBackup(QXL::QXLRequestLocal&) {
    std::string id;
    int type = 0;
    getSerializer()->prepareBackup(&id, &type);
}

void QXABackupDeserializerOperator::storeDravlinFile(QXL::QXLRequestLocal& request) {
    // The channel is checked before the prototype is touched, so without one storeDravlinFile is
    // not called. With one, ownership of this end moves to the prototype.
    QXL::QXLChannelEndSP channel = requireChannel(request, "storeDravlinFile");
    if (!channel)
        return;
    getSerializer()->storeDravlinFile(std::move(channel));
}

// Storing and waiting are separate commands, so the outcome of a storeDravlinFile is asked for
// here, in a later request.
void QXABackupDeserializerOperator::waitStoreDravlinFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitStoreDravlinFinish();
}

void QXABackupDeserializerOperator::storeFile(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = requireChannel(request, "storeFile");
    if (!channel)
        return;
    // The arguments are read only once a channel is there. They name the file to store and say
    // whether the channel is to be closed when it is done.
    const chain::FileCommandArgs args = chain::readFileCommandArgs(request.message());
    getSerializer()->storeFile(std::move(channel), args.name, args.close_on_finish);
}

void QXABackupDeserializerOperator::waitStoreFileFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitStoreFileFinish();
}

void QXABackupDeserializerOperator::fillBackupInfo(QXL::QXLRequestLocal&) {
    getSerializer()->fillBackupInfo();
}

// The data block is required. When it cannot be read the prototype is never called, so the handler
// itself begins the command by name and adds the error to it.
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

// Both arguments are optional, and the prototype is called in every case. One cursor serves both
// reads, info first and then the block.
void QXABackupDeserializerOperator::putMetadata(QXL::QXLRequestLocal& request) {
    auto cursor = request.message().getIterator();
    QXL::QXLInfo info;
    QXL::QXLAnyData data(chain::kTagBlock);
    // A failed read may have filled part of the record, so it is replaced by an empty one; the
    // same is done for the block below.
    if (QXL::getObject(cursor, info, QXL::QXLInfo::Reader(), chain::kTagInfo) != 0)
        info = QXL::QXLInfo();
    if (QXL::QXLAnyData::Reader(QXL::kReaderOptional).read(cursor, data) != 0)
        data = QXL::QXLAnyData(chain::kTagBlock);
    getSerializer()->putMetadata(info, data);
}

void QXABackupDeserializerOperator::cleanupOldBackups(QXL::QXLRequestLocal&) {
    getSerializer()->cleanupOldBackups();
}

// Built during static initialisation under the name that requests use for this operator.
QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupDeserializerOperator =
    QXL::newOperatorFactory<QXABackupDeserializerOperator, 10, 20, 4, true>("backup_deserializer", "", 0);

}  // namespace QXA::Jqr91
