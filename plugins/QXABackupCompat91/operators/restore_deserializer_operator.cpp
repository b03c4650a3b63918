// The container node's side of a whole restore.
// Its commands answer "not built" until they are built.
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

namespace QXA::Jqr91 {

QXARestoreDeserializerOperator::QXARestoreDeserializerOperator()
    : NotBuiltOperator({"initRestore",
                         "restorePrivate",
                         "finalizeRestore"}) {}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXARestoreDeserializerOperator =
    QXL::newOperatorFactory<QXARestoreDeserializerOperator, 10, 20, 4, true>("qxlin_restore_deserializer", "", 0);

}  // namespace QXA::Jqr91
