// The base of an operator whose commands are not built yet (the backup
// node's two operators are in backup_node_operators.h, the container node's
// backup side in backup_serializer_operator.h, its restores in
// restore_deserializer_operator.h and selective_restore_deserializer_operator.h):
// it knows the names of its commands, answers every one of them with
// kErrorNotBuilt ("not built") and anything else with the agent's
// "unsupported command". The agent can already find it, make it and
// call it, and a caller can tell a command that is coming from one that
// does not exist.
#pragma once

#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"

namespace QXA::Jqr91 {

class NotBuiltOperator : public QXL::QXLHaulControlOperatorPrototype {
  protected:
    explicit NotBuiltOperator(std::initializer_list<const char*> commands);

  private:
    void notBuilt(QXL::QXLRequestLocal& request);
};

// The global factories, built while the plug-in's static objects are.
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupDeserializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreSerializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupSerializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreDeserializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXASelectiveRestoreDeserializerOperator;

}  // namespace QXA::Jqr91
