// The agent's haul-control operator: an operator whose commands are served by
// one in-process prototype per request (a backup's or a restore's side).
//
// Why the base does the set-up: the agent makes the request's parameter
// record (newParams, deserializeParams) and the prototype (createSerializer)
// and runs the prototype's init before the first command; each command's
// handler then only reads its arguments and calls one method of the
// prototype, which ends the command on the request it is handed. An init that
// fails ends the command with its own outcome, and nothing else runs.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/haul/haul_local.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/operator_factory_template.h"

namespace QXL {

class QXLHaulControlOperatorPrototype : public QXLOperatorFunctionalPrototype {
  public:
    virtual std::shared_ptr<QXLHaulSerializerBaseParams> newParams() = 0;
    virtual int deserializeParams(QXLTreeIterator& request, std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;
    virtual int serializeParams(std::shared_ptr<QXLHaulSerializerBaseParams> params, QXLTreeIterator& message) = 0;
    virtual intrusive_ptr<QXLHaulSerializerBasePrototype> createSerializer() = 0;

    void call(const std::string& command, QXLRequestLocal& request) override;

  protected:
    // The request's data channel to the peer node; empty when it names none.
    QXLChannelEndSP getPhysHandle(QXLRequestLocal& request) const { return request.getPhysHandle(); }
    // The request's prototype (set up by call).
    const intrusive_ptr<QXLHaulSerializerBasePrototype>& serializer() const noexcept { return prototype_; }

  private:
    // Runs the prototype's init on the request; its code.
    virtual int initSerializer(QXLHaulSerializerBasePrototype& prototype,
                               std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;

    intrusive_ptr<QXLHaulSerializerBasePrototype> prototype_;
};

}  // namespace QXL
