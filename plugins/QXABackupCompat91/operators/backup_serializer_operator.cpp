// The container node's side of a backup: backs a container's private area up.
// Its commands answer "not built" until they are built.
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

namespace QXA::Jqr91 {

QXABackupSerializerOperator::QXABackupSerializerOperator()
    : NotBuiltOperator({"checkParameters",
                         "setBackupType",
                         "backupPrivate",
                         "getQXBackupData",
                         "getMetadata",
                         "getBackend"}) {}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXABackupSerializerOperator =
    QXL::newOperatorFactory<QXABackupSerializerOperator, 10, 20, 4, true>("qxlin_backup_serializer", "", 0);

}  // namespace QXA::Jqr91
