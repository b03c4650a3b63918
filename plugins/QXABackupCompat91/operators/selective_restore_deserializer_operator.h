// The container node's side of a selective restore,
// "qxlin_selective_restore_deserializer": two commands, each reading its
// arguments from the request and calling one method of the request's
// selective-restore prototype, which opens and ends the command. The paths to
// bring back come in the parameter record; the agent calls the prototype's
// finish at the end of the request, not through a command.
//
// What the operator answers by itself: a missing node data block
// ("initRestore" without 1307) is 400 "param required", and the prototype is
// not called, so nothing is locked or mounted; "restorePrivate" on a request
// without a data channel does nothing at all, so no archive is opened.
//
// The agent's end of the request (endRequest, from the haul-operator base)
// runs the prototype's finish, so a container the request mounted is
// unmounted and its bind mount and lock go however the request ended.
#pragma once

#include <memory>

#include "platform/agent/records/selective_restore_params.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/selective_restore_linux_prototype.h"

namespace QXA::Jqr91 {

// The parameter record is read at the iterator's node (no tag of its own):
// 0 whatever the reader said (a record that does not read stays empty, and
// initRestore refuses it), -1 for a record of another type.
class QXASelectiveRestoreDeserializerOperator
    : public QXL::QXLHaulControlOperator<QXL::QXLSelectiveRestoreDeserializerParams,
                                         QXL::QXLIncompleteParams::HandedOn> {
  public:
    QXASelectiveRestoreDeserializerOperator();

    QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> createSerializer() override;
    // The request's prototype through the agent's interface; null before the
    // first command or when it is of another type.
    QXA::QXASelectiveRestoreDeserializerLinuxPrototype* getSerializer() const;

  private:
    int initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                       std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;

    void initRestore(QXL::QXLRequestLocal& request);
    void restorePrivate(QXL::QXLRequestLocal& request);
};

}  // namespace QXA::Jqr91
