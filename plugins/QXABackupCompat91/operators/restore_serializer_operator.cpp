// The backup node's side of a restore: serves a stored backup.
// Its commands answer "not built" until they are built.
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

namespace QXA::Jqr91 {

QXARestoreSerializerOperator::QXARestoreSerializerOperator()
    : NotBuiltOperator({"prepareRestore",
                         "restoreDravlinFile",
                         "waitRetoreDravlinFinish",
                         "restoreFile",
                         "waitRestoreFileFinish",
                         "getSerializerData",
                         "getMetadata"}) {}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreSerializerOperator =
    QXL::newOperatorFactory<QXARestoreSerializerOperator, 10, 20, 4, true>("restore_serializer", "", 0);

}  // namespace QXA::Jqr91
