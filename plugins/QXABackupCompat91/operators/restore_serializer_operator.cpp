// "restore_serializer": the backup node's side of a whole restore.
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/file_command_args.h"

namespace QXA::Jqr91 {

// Binds the command names to the handlers below, which work through the request's prototype;
// restoreDravlinFile and restoreFile reach it only when the request has a data channel.
QXARestoreSerializerOperator::QXARestoreSerializerOperator() {
    QXA_LOGGER("QXA::Jqr91::QXARestoreSerializerOperator::QXARestoreSerializerOperator()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXARestoreSerializerOperator::QXARestoreSerializerOperator()");
    // Peers call the third command by this spelling.
    const QXL::scalarPair<const char*, QXLOpMethodInfo> entries[] = {
        {"prepareRestore", commandEntry(&QXARestoreSerializerOperator::prepareRestore)},
        {"restoreDravlinFile", commandEntry(&QXARestoreSerializerOperator::restoreDravlinFile)},
        {"waitRetoreDravlinFinish", commandEntry(&QXARestoreSerializerOperator::waitRetoreDravlinFinish)},
        {"restoreFile", commandEntry(&QXARestoreSerializerOperator::restoreFile)},
        {"waitRestoreFileFinish", commandEntry(&QXARestoreSerializerOperator::waitRestoreFileFinish)},
        {"getSerializerData", commandEntry(&QXARestoreSerializerOperator::getSerializerData)},
        {"getMetadata", commandEntry(&QXARestoreSerializerOperator::getMetadata)},
        {"", {}},
    };
    fillCommands(entries);
}

// Adds a trace line to the base's way of making the record. The call has to name the base class,
// since a plain newParams() would call this method again without end.
std::shared_ptr<QXL::QXLHaulSerializerBaseParams> QXARestoreSerializerOperator::newParams() {
    QXA_LOGGER("QXA::Jqr91::QXARestoreSerializerOperator::newParams()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXARestoreSerializerOperator::newParams()");
    return QXLHaulControlOperator::newParams();
}

// Makes a new prototype on each call and puts it in a counted pointer at once. Its constructor
// gets an empty argument here, where the container node's operators pass an access object made for
// the operator.
QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXARestoreSerializerOperator::createSerializer() {
    return QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype>(new QXARestoreSerializerLocalPrototype({}));
}

// The prototype must be the type createSerializer makes: the cast is to a reference, so another
// type throws std::bad_cast instead of giving null. The connection record is a new, default-made
// one, and the parameter record is handed on to init.
int QXARestoreSerializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                 std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    return dynamic_cast<QXARestoreSerializerLocalPrototype&>(prototype).init(
        std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

// Null when there is no prototype yet or when it does not have this interface.
QXL::QXLRestoreSerializerPrototype* QXARestoreSerializerOperator::getSerializer() const {
    return dynamic_cast<QXL::QXLRestoreSerializerPrototype*>(serializer().get());
}

void QXARestoreSerializerOperator::prepareRestore(QXL::QXLRequestLocal&) {
    getSerializer()->prepareRestore();
}

void QXARestoreSerializerOperator::restoreDravlinFile(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = requireChannel(request, "restoreDravlinFile");
    if (!channel)
        return;
    // The channel is moved, so from here on the prototype holds it and the handler has nothing to
    // close.
    getSerializer()->restoreDravlinFile(std::move(channel));
}

// The odd spelling belongs to the command name alone; the prototype's method is
// waitRestoreDravlinFinish. No channel is asked for here, since restoreDravlinFile has already
// handed it over.
void QXARestoreSerializerOperator::waitRetoreDravlinFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitRestoreDravlinFinish();
}

void QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal& request) {
    QXA_LOGGER("void QXA::Jqr91::QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal&)")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXARestoreSerializerOperator::restoreFile(QXL::QXLRequestLocal&)");
    QXL::QXLChannelEndSP channel = requireChannel(request, "restoreFile");
    if (!channel)
        return;
    // The arguments are read only once a channel is there, so a request without one ends before
    // its message is looked at.
    const chain::FileCommandArgs args = chain::readFileCommandArgs(request.message());
    getSerializer()->restoreFile(std::move(channel), args.name, args.close_on_finish);
}

void QXARestoreSerializerOperator::waitRestoreFileFinish(QXL::QXLRequestLocal&) {
    getSerializer()->waitRestoreFileFinish();
}

// The block lives only for this call and is not read afterwards, so whatever the caller is to
// receive must be written by the prototype during the call. getMetadata works the same way, with
// the same tag.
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
