/*
 * Answers the commands of a backup's source side by passing each one to a single prototype object
 * that the operator keeps. The prototype is made and initialised on first use from the request's
 * parameters, then bound to the current request for one command at a time. A small scope object
 * does the binding and undoes it afterwards, so the prototype holds no request pointer between
 * commands. Handlers read their arguments first and bind last.
 */
#include "plugins/QXABackupCompat91/operators/backup_serializer_operator.h"

#include <utility>

#include "platform/agent/error_tables.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"

namespace QXA::Jqr91 {

namespace {

// The backup type in the request message of "setBackupType".
constexpr int kBackupTypeTag = 1007;
// The id of the blocks the prototype answers.
constexpr int kBlockId = 1307;

void traceCall(const char* signature) {
    QXA_LOGGER(signature).put(4, "Calling [%s]", signature);
}

using Self = QXABackupSerializerOperator;
using Handler = QXL::QXLOperatorFunctionalPrototype::Handler;

}  // namespace

// The casts turn members of this class into the base's handler type, so the table is valid only
// for objects of this class. The empty name ends the list and must stay last.
QXABackupSerializerOperator::QXABackupSerializerOperator() {
    static const QXL::scalarPair<const char*, QXLOpMethodInfo> commands[] = {
        {"checkParameters", {static_cast<Handler>(&Self::checkParameters), 0, nullptr}},
        {"setBackupType", {static_cast<Handler>(&Self::setBackupType), 0, nullptr}},
        {"backupPrivate", {static_cast<Handler>(&Self::backupPrivate), 0, nullptr}},
        {"getQXBackupData", {static_cast<Handler>(&Self::getQXBackupData), 0, nullptr}},
        {"getMetadata", {static_cast<Handler>(&Self::getMetadata), 0, nullptr}},
        {"getBackend", {static_cast<Handler>(&Self::getBackend), 0, nullptr}},
        {"", {nullptr, 0, nullptr}},
    };
    fillCommands(commands);
}

QXABackupSerializerOperator::~QXABackupSerializerOperator() = default;

// Only constructs the prototype and ties it to this operator; bind stores it and runs its init.
QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> QXABackupSerializerOperator::createSerializer() {
    traceCall("virtual QXL::QXLHaulSerializerBasePrototypeSP QXA::Jqr91::QXABackupSerializerOperator::createSerializer()");
    return QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype>(
        new QXABackupSerializerLocalLinuxPrototype(QXL::QXLOpSyncAccessPrototype::createInstance("", this)));
}

// A borrowed pointer, null until the first bind or a setSerializer; it does not create the
// prototype.
QXA::QXABackupSerializerLinuxPrototype* QXABackupSerializerOperator::getSerializer() const {
    traceCall("QXA::QXABackupSerializerLinuxPrototypeSP QXA::Jqr91::QXABackupSerializerOperator::getSerializer()");
    return serializer_.get();
}

void QXABackupSerializerOperator::setSerializer(
    QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> serializer) {
    serializer_ = std::move(serializer);
    // A replaced prototype has not seen the parameters yet, so the next bind must run init again.
    initialised_ = false;
}

std::shared_ptr<QXL::QXLHaulSerializerBaseParams> QXABackupSerializerOperator::newParams() const {
    traceCall("virtual QXL::QXLHaulSerializerBaseParamsSP QXA::Jqr91::QXABackupSerializerOperator::newParams()");
    return std::make_shared<QXL::QXLBackupSerializerParams>();
}

// Fills a record that the caller made, normally with newParams. A record of another type gives -1
// before the message is read; otherwise the reader's own result is passed on.
int QXABackupSerializerOperator::deserializeParams(QXL::QXLMessageTree& message,
                                                   QXL::QXLHaulSerializerBaseParams& params) const {
    traceCall("virtual int QXA::Jqr91::QXABackupSerializerOperator::deserializeParams(QXL::QXLMessage&, QXL::QXLHaulSerializerBaseParamsSP)");
    auto* typed = dynamic_cast<QXL::QXLBackupSerializerParams*>(&params);
    if (typed == nullptr)
        return -1;
    QXL::QXLTreeIterator cursor = message.getIterator();
    return QXL::QXLBackupSerializerParams::Reader().read(cursor, *typed);
}

// The counterpart of deserializeParams, with the same type check: a foreign record gives -1 and
// nothing is written.
int QXABackupSerializerOperator::serializeParams(const QXL::QXLHaulSerializerBaseParams& params,
                                                 QXL::QXLMessageTree& message) const {
    traceCall("virtual int QXA::Jqr91::QXABackupSerializerOperator::serializeParams(QXL::QXLHaulSerializerBaseParamsSP, QXL::QXLMessage&)");
    const auto* typed = dynamic_cast<const QXL::QXLBackupSerializerParams*>(&params);
    if (typed == nullptr)
        return -1;
    QXL::QXLTreeIterator cursor = message.getIterator();
    return QXL::QXLBackupSerializerParams::Writer().write(cursor, *typed);
}

// The prototype bound to the request for one command; its command's result
// is in the request.
class QXABackupSerializerOperator::Bound {
  public:
    // bind runs while the members are being initialised, so a Bound that exists always has a
    // prototype behind it.
    Bound(QXABackupSerializerOperator& op, QXL::QXLRequestLocal& request) : op_(op), bound_(op.bind(request)) {}
    // Runs on every way out of the command, exceptions included, so the prototype is not left
    // pointing at a request that has ended.
    ~Bound() { op_.unbind(); }
    QXABackupSerializerLocalLinuxPrototype* operator->() const { return &bound_; }

  private:
    QXABackupSerializerOperator& op_;
    QXABackupSerializerLocalLinuxPrototype& bound_;
};

// The first command creates the prototype, runs init and sets the request; later ones only set the
// request. A prototype given through setSerializer skips the creation but still gets its init.
QXABackupSerializerLocalLinuxPrototype& QXABackupSerializerOperator::bind(QXL::QXLRequestLocal& request) {
    if (!serializer_)
        serializer_ = createSerializer();
    if (!initialised_) {
        // init is a command of its own: it runs before the request is bound,
        // so that it does not end the command the agent sent. A record that
        // cannot be read leaves the prototype without parameters, and its
        // parameter check says "Invalid parameters".
        initialised_ = true;
        // The record comes from the request's parameters, not from its message, which holds the
        // arguments of the single command.
        std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params = newParams();
        if (deserializeParams(request.params(), *params) != 0)
            params.reset();
        serializer_->setRequest(nullptr);
        // A failed init is only logged and, as the flag is already set, not tried again: the
        // command goes on, and the prototype answers for its own state.
        if (serializer_->init(std::make_shared<QXL::QXLConnectionInfo>(), std::move(params)) != 0)
            QXA_LOGGER("bind").put(3, "[%s] The request's prototype did not start", "bind");
    }
    serializer_->setRequest(&request);
    return *serializer_;
}

void QXABackupSerializerOperator::unbind() {
    // The check covers an operator that has no prototype; the prototype itself is kept for the
    // next command.
    if (serializer_)
        serializer_->setRequest(nullptr);
}

void QXABackupSerializerOperator::checkParameters(QXL::QXLRequestLocal& request) {
    // The temporary Bound lives to the end of the full expression, so the request stays bound
    // through the call and is released at the semicolon. Giving it a name would stretch that to
    // the end of the block.
    Bound(*this, request)->checkParameters();
}

void QXABackupSerializerOperator::setBackupType(QXL::QXLRequestLocal& request) {
    int type = 0;
    // Read before binding, so a message without the type gets its error without creating or
    // initialising the prototype.
    if (request.message().getIterator().getValue(type, kBackupTypeTag) != 0) {
        addError(request, QXL::kErrorParamRequired);
        return;
    }
    Bound(*this, request)->setBackupType(type);
}

void QXABackupSerializerOperator::backupPrivate(QXL::QXLRequestLocal& request) {
    // Without the data channel to the backup node there is nothing to back
    // up to: the prototype is not called, and the request ends unanswered.
    QXL::QXLChannelEndSP channel = request.getPhysHandle();
    if (channel == nullptr)
        return;
    // The handler's hold on the channel ends here: ownership passes to the prototype.
    Bound(*this, request)->backupPrivate(std::move(channel));
}

void QXABackupSerializerOperator::getQXBackupData(QXL::QXLRequestLocal& request) {
    // The block is only a place for the prototype to write to and is dropped on return; what the
    // agent sees is what the prototype put in the bound request.
    QXL::QXLAnyData block(kBlockId);
    Bound(*this, request)->getQXBackupData(block);
}

void QXABackupSerializerOperator::getMetadata(QXL::QXLRequestLocal& request) {
    traceCall("void QXA::Jqr91::QXABackupSerializerOperator::getMetadata(QXL::QXLMessage&, QXL::QXLMessage&)");
    QXL::QXLInfo info;
    QXL::QXLAnyData block(kBlockId);
    // info and block are dropped as well, so the answer has to be in the request before the
    // binding ends.
    Bound(*this, request)->getMetadata(info, block);
}

void QXABackupSerializerOperator::getBackend(QXL::QXLRequestLocal& request) {
    // Starts at 0 so that the variable has a defined value even if the prototype does not set it;
    // it is not read here.
    int backend = 0;
    Bound(*this, request)->getBackend(&backend);
}

// Built during static initialisation; the string is the operator name that requests must use, and
// it differs from the class name.
QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupSerializerOperator =
    QXL::newOperatorFactory<QXABackupSerializerOperator, 10, 20, 4, true>("qxlin_backup_serializer", "", 0);

}  // namespace QXA::Jqr91
