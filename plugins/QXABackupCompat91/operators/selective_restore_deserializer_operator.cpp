/*
 * Turns the two commands of a selective restore into calls of the request's prototype. The
 * constructor registers the handlers; createSerializer and initSerializer make the prototype and
 * give it the parameter record, and the handlers then reach it through getSerializer. initRestore
 * passes on the node data block and restorePrivate the data channel, and each stops before the
 * prototype when its input is missing.
 */
#include "plugins/QXABackupCompat91/operators/selective_restore_deserializer_operator.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/selective_restore_params.h"
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"

namespace QXA::Jqr91 {

namespace {

// The node data block "initRestore" reads (its format: the container
// backup's data block).
constexpr int kSelectiveBlockTag = 1307;

using SelectiveHandler = void (QXASelectiveRestoreDeserializerOperator::*)(QXL::QXLRequestLocal&);

// The table holds handlers typed for the base class, so the member pointer is cast down to that
// type. Calling it is valid only on an object of this class, which holds because the object's own
// constructor fills the table.
QXL::QXLOperatorFunctionalPrototype::QXLOpMethodInfo selectiveCommand(SelectiveHandler handler) {
    return {static_cast<QXL::QXLOperatorFunctionalPrototype::Handler>(handler), 0, nullptr};
}

void traceSelective(const char* signature) {
    QXA_LOGGER(signature).put(4, "Calling [%s]", signature);
}

}  // namespace

QXASelectiveRestoreDeserializerOperator::QXASelectiveRestoreDeserializerOperator() {
    const QXL::scalarPair<const char*, QXLOpMethodInfo> entries[] = {
        {"initRestore", selectiveCommand(&QXASelectiveRestoreDeserializerOperator::initRestore)},
        {"restorePrivate", selectiveCommand(&QXASelectiveRestoreDeserializerOperator::restorePrivate)},
        {"", {nullptr, 0, nullptr}},
    };
    fillCommands(entries);
}

// The prototype gets an access object made for this operator, and the counted pointer takes it
// over at once.
QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXASelectiveRestoreDeserializerOperator::createSerializer() {
    traceSelective("QXA::Jqr91::QXASelectiveRestoreDeserializerOperator::createSerializer()");
    return QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype>(
        new QXASelectiveRestoreDeserializerLocalLinuxPrototype(QXL::QXLOpSyncAccessPrototype::createInstance("", this)));
}

QXA::QXASelectiveRestoreDeserializerLinuxPrototype* QXASelectiveRestoreDeserializerOperator::getSerializer() const {
    traceSelective("QXA::Jqr91::QXASelectiveRestoreDeserializerOperator::getSerializer()");
    return dynamic_cast<QXA::QXASelectiveRestoreDeserializerLinuxPrototype*>(serializer().get());
}

// Expects the prototype createSerializer makes; the reference cast throws std::bad_cast for
// another type. init alone receives the parameter record, whereas the whole-restore operator also
// sets it on the prototype beforehand.
int QXASelectiveRestoreDeserializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                            std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    return dynamic_cast<QXASelectiveRestoreDeserializerLocalLinuxPrototype&>(prototype).init(
        std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

void QXASelectiveRestoreDeserializerOperator::initRestore(QXL::QXLRequestLocal& request) {
    auto cursor = request.message().getIterator();
    QXL::QXLAnyData data(kSelectiveBlockTag);
    // A block that is absent and one that fails to read both give a non-zero result, and both end
    // in the same error.
    if (QXL::QXLAnyData::Reader(QXL::kReaderRequired).read(cursor, data) != 0) {
        // Normally the prototype opens the command. It is not reached on this path, so the command
        // is opened here before the error is added.
        request.beginCommand("initRestore");
        addError(request, QXL::kErrorParamRequired);
        return;
    }
    getSerializer()->initRestore(data);
}

void QXASelectiveRestoreDeserializerOperator::restorePrivate(QXL::QXLRequestLocal& request) {
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel)
        return;  // nothing to read the archive from: the prototype is not called
    // The prototype takes over the channel; the handler keeps no end of it.
    getSerializer()->restorePrivate(std::move(channel));
}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXASelectiveRestoreDeserializerOperator =
    QXL::newOperatorFactory<QXASelectiveRestoreDeserializerOperator, 10, 20, 4, true>(
        "qxlin_selective_restore_deserializer", "", 0);

}  // namespace QXA::Jqr91
