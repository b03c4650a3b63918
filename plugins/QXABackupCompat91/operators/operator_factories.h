// The plug-in's five operator factories (the backup node's two operators are
// in backup_node_operators.h, the container node's backup side in
// backup_serializer_operator.h, its restores in restore_deserializer_operator.h
// and selective_restore_deserializer_operator.h). Each is a global object, so
// the agent finds an operator by name as soon as the plug-in is loaded.
#pragma once

#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"

namespace QXA::Jqr91 {

// The global factories, built while the plug-in's static objects are.
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupDeserializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreSerializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupSerializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreDeserializerOperator;
extern QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXASelectiveRestoreDeserializerOperator;

}  // namespace QXA::Jqr91
