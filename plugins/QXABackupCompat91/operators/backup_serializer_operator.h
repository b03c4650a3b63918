// The container node's side of a backup, "qxlin_backup_serializer": each
// command of the request becomes one call of the request's node backup
// prototype, its arguments read by tag. The prototype opens and ends the
// command and builds the answer; the operator only reads arguments, and
// answers by itself only a missing backup type (400 "param required").
//
// The agent keeps one operator per request and calls its commands in its
// haul order (checkParameters, setBackupType, backupPrivate,
// getQXBackupData, getMetadata; getBackend at any time). The request's
// prototype and its parameter record are made at the first command, from
// the request's parameter record; the prototype lives as long as the
// operator, and its going lets the container go if finish never came.
#pragma once

#include <memory>

#include "platform/agent/records/backup_options.h"
#include "platform/agent/tree/message_tree.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/backup_serializer_linux_prototype.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/operator_factory_template.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"

namespace QXA::Jqr91 {

class QXABackupSerializerOperator : public QXL::QXLOperatorFunctionalPrototype {
  public:
    QXABackupSerializerOperator();
    ~QXABackupSerializerOperator() override;

    // A new node backup prototype acting for this operator.
    QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> createSerializer();
    // The request's prototype through the agent's interface; null before the
    // first command.
    QXA::QXABackupSerializerLinuxPrototype* getSerializer() const;
    // The prototype itself (a test sets its seams before the first command
    // with setSerializer).
    void setSerializer(QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> serializer);

    std::shared_ptr<QXL::QXLHaulSerializerBaseParams> newParams() const;
    // The record at the message's current position (no enclosing tag); -1
    // for a record of another type.
    int deserializeParams(QXL::QXLMessageTree& message, QXL::QXLHaulSerializerBaseParams& params) const;
    int serializeParams(const QXL::QXLHaulSerializerBaseParams& params, QXL::QXLMessageTree& message) const;

  private:
    void checkParameters(QXL::QXLRequestLocal& request);
    void setBackupType(QXL::QXLRequestLocal& request);
    void backupPrivate(QXL::QXLRequestLocal& request);
    void getQXBackupData(QXL::QXLRequestLocal& request);
    void getMetadata(QXL::QXLRequestLocal& request);
    void getBackend(QXL::QXLRequestLocal& request);

    // The request's prototype, made and given its parameters at the first
    // command, bound to request while the command runs.
    class Bound;
    QXABackupSerializerLocalLinuxPrototype& bind(QXL::QXLRequestLocal& request);
    void unbind();

    QXL::intrusive_ptr<QXABackupSerializerLocalLinuxPrototype> serializer_;
    bool initialised_ = false;
};

}  // namespace QXA::Jqr91
