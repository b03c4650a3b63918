// The backup node's side of a backup: prepares a new backup in the storage and
// receives its archive and files.
// Its commands answer "not built" until they are built.
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

namespace QXA::Jqr91 {

QXABackupDeserializerOperator::QXABackupDeserializerOperator()
    : NotBuiltOperator({"prepareBackup",
                         "storeDravlinFile",
                         "waitStoreDravlinFinish",
                         "storeFile",
                         "waitStoreFileFinish",
                         "fillBackupInfo",
                         "putSerializerData",
                         "putMetadata",
                         "cleanupOldBackups"}) {}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupDeserializerOperator =
    QXL::newOperatorFactory<QXABackupDeserializerOperator, 10, 20, 4, true>("backup_deserializer", "", 0);

}  // namespace QXA::Jqr91
