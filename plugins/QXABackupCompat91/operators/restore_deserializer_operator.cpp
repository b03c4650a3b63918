#include "plugins/QXABackupCompat91/operators/restore_deserializer_operator.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/records/any_data.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"

namespace QXA::Jqr91 {

namespace {

// The id of both blocks initRestore reads, and the name of the metadata's
// node in the request message.
constexpr int kWholeRestoreBlockId = 1307;
constexpr char kWholeRestoreMetadataKey[] = "metadata";

void traceWholeRestoreCall(const char* signature) {
    QXA_LOGGER(signature).put(4, "Calling [%s]", signature);
}

using WholeRestoreSelf = QXARestoreDeserializerOperator;
using WholeRestoreHandler = QXL::QXLOperatorFunctionalPrototype::Handler;

}  // namespace

// Binds the request to the prototype's own request slot for one command (the
// haul-control base binds the agent's base only).
class QXARestoreDeserializerOperator::Bound {
  public:
    Bound(const QXARestoreDeserializerOperator& op, QXL::QXLRequestLocal& request)
        : prototype_(dynamic_cast<QXARestoreDeserializerLocalLinuxPrototype*>(op.getSerializer())) {
        if (prototype_ != nullptr)
            prototype_->setRequest(&request);
    }
    ~Bound() {
        if (prototype_ != nullptr)
            prototype_->setRequest(nullptr);
    }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    QXARestoreDeserializerLocalLinuxPrototype* get() const noexcept { return prototype_; }

  private:
    QXARestoreDeserializerLocalLinuxPrototype* prototype_;
};

QXARestoreDeserializerOperator::QXARestoreDeserializerOperator() {
    traceWholeRestoreCall("QXA::Jqr91::QXARestoreDeserializerOperator::QXARestoreDeserializerOperator()");
    static const QXL::scalarPair<const char*, QXLOpMethodInfo> commands[] = {
        {"initRestore", {static_cast<WholeRestoreHandler>(&WholeRestoreSelf::initRestore), 0, nullptr}},
        {"restorePrivate", {static_cast<WholeRestoreHandler>(&WholeRestoreSelf::restorePrivate), 0, nullptr}},
        {"finalizeRestore", {static_cast<WholeRestoreHandler>(&WholeRestoreSelf::finalizeRestore), 0, nullptr}},
        {"", {nullptr, 0, nullptr}},
    };
    fillCommands(commands);
}

QXARestoreDeserializerOperator::~QXARestoreDeserializerOperator() {
    // The request's end took the prototype away when it came.
    auto* whole = dynamic_cast<QXARestoreDeserializerLocalLinuxPrototype*>(getSerializer());
    if (whole != nullptr)
        static_cast<void>(whole->finish());  // logged; nobody waits for its answer now
}

QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> QXARestoreDeserializerOperator::createSerializer() {
    traceWholeRestoreCall("virtual QXL::QXLHaulSerializerBasePrototypeSP QXA::Jqr91::QXARestoreDeserializerOperator::createSerializer()");
    auto* made = new QXARestoreDeserializerLocalLinuxPrototype(QXL::QXLOpSyncAccessPrototype::createInstance("", this));
    QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> held(made);
    if (engineFactory_)
        made->setEngineFactory(engineFactory_);
    return held;
}

QXA::QXARestoreDeserializerLinuxPrototype* QXARestoreDeserializerOperator::getSerializer() const {
    traceWholeRestoreCall("QXA::QXARestoreDeserializerLinuxPrototypeSP QXA::Jqr91::QXARestoreDeserializerOperator::getSerializer()");
    return dynamic_cast<QXA::QXARestoreDeserializerLinuxPrototype*>(serializer().get());
}

int QXARestoreDeserializerOperator::initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                                                   std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    auto& whole = dynamic_cast<QXARestoreDeserializerLocalLinuxPrototype&>(prototype);
    // A record of another type (none here) leaves the prototype without
    // one, and initRestore says "Invalid deserializer params".
    whole.setParams(std::dynamic_pointer_cast<QXL::QXLRestoreDeserializerParams>(params));
    return whole.init(std::make_shared<QXL::QXLConnectionInfo>(), std::move(params));
}

void QXARestoreDeserializerOperator::endRequest(QXL::QXLRequestLocal& request) {
    // The base runs the prototype's finish once and lets the prototype go;
    // the prototype's own request slot is bound around it, and the
    // prototype held until it is unbound.
    const QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> held = serializer();
    auto* whole = dynamic_cast<QXARestoreDeserializerLocalLinuxPrototype*>(held.get());
    if (whole != nullptr)
        whole->setRequest(&request);
    QXL::QXLHaulControlOperatorPrototype::endRequest(request);
    if (whole != nullptr)
        whole->setRequest(nullptr);
}

void QXARestoreDeserializerOperator::initRestore(QXL::QXLRequestLocal& request) {
    QXL::QXLAnyData data(kWholeRestoreBlockId);
    QXL::QXLAnyData metadata(kWholeRestoreBlockId);
    QXL::QXLTreeIterator cursor = request.message().getIterator();
    // The metadata is looked up only when the data block is there.
    if (QXL::getObj(cursor, data, 0) != 0 || QXL::getObj(cursor, metadata, kWholeRestoreMetadataKey) != 0) {
        addError(request, QXL::kErrorParamRequired);
        return;
    }
    Bound bound(*this, request);
    if (bound.get() != nullptr)
        static_cast<void>(bound.get()->initRestore(data, metadata));  // the outcome is in the request
}

void QXARestoreDeserializerOperator::restorePrivate(QXL::QXLRequestLocal& request) {
    // Without the data channel to the backup node there is nothing to
    // restore from: the prototype is not called, and the request ends
    // unanswered.
    QXL::QXLChannelEndSP channel = getPhysHandle(request);
    if (!channel)
        return;
    Bound bound(*this, request);
    if (bound.get() != nullptr)
        static_cast<void>(bound.get()->restorePrivate(std::move(channel)));
}

void QXARestoreDeserializerOperator::finalizeRestore(QXL::QXLRequestLocal& request) {
    Bound bound(*this, request);
    if (bound.get() != nullptr)
        static_cast<void>(bound.get()->finalizeRestore());
}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreDeserializerOperator =
    QXL::newOperatorFactory<QXARestoreDeserializerOperator, 10, 20, 4, true>("qxlin_restore_deserializer", "", 0);

}  // namespace QXA::Jqr91
