// The container node's side of a whole restore, "qxlin_restore_deserializer":
// each command of the request becomes one call of the request's whole-restore
// prototype, its arguments read from the request message. The prototype
// opens and ends the command and writes the reply; the operator answers by
// itself only a missing argument of "initRestore" (400 "param required").
//
// The agent keeps one operator per request and calls its commands in its
// haul order: initRestore (the node data block under 1307 and the backup's
// metadata under "metadata", as the backup node answered getSerializerData
// and getMetadata), restorePrivate (while the backup node serves the archive
// over the request's data channel), finalizeRestore; the request's end
// (endRequest, the agent's "finish", no command) runs the prototype's finish
// once, also after a failure, so that the container is brought back to its
// former state and let go. The prototype and its parameter record are made
// at the first command (the haul-control base). An operator released with
// its prototype still unfinished (used in-process, without the agent's end)
// finishes it then, so the container never stays down and locked.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/records/restore_deserializer_params.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/restore_deserializer_linux_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"

namespace QXA::Jqr91 {

// The parameter record is read at the iterator's position (no enclosing
// tag): 0 whatever the record held, since an incomplete one is refused by
// initRestore; -1 for a record of another type.
class QXARestoreDeserializerOperator
    : public QXL::QXLHaulControlOperator<QXL::QXLRestoreDeserializerParams, QXL::QXLIncompleteParams::HandedOn> {
  public:
    QXARestoreDeserializerOperator();
    ~QXARestoreDeserializerOperator() override;

    // A new whole-restore prototype acting for this operator.
    QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> createSerializer() override;
    // The request's prototype through the agent's interface; null before the
    // first command.
    QXA::QXARestoreDeserializerLinuxPrototype* getSerializer() const;

    // The request's end: the prototype's finish on this request.
    void endRequest(QXL::QXLRequestLocal& request) override;

    // A seam for tests: the engine adapter of the prototypes made from now on.
    void setEngineFactory(QXARestoreDeserializerLocalLinuxPrototype::EngineFactory factory) {
        engineFactory_ = std::move(factory);
    }

  private:
    int initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                       std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;

    void initRestore(QXL::QXLRequestLocal& request);
    void restorePrivate(QXL::QXLRequestLocal& request);
    void finalizeRestore(QXL::QXLRequestLocal& request);

    // The prototype bound to the request for one command.
    class Bound;

    QXARestoreDeserializerLocalLinuxPrototype::EngineFactory engineFactory_;
};

}  // namespace QXA::Jqr91
