// The container node's side of a selective restore.
// Its commands answer "not built" until they are built.
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

namespace QXA::Jqr91 {

QXASelectiveRestoreDeserializerOperator::QXASelectiveRestoreDeserializerOperator()
    : NotBuiltOperator({"initRestore",
                         "restorePrivate"}) {}

QXL::intrusive_ptr<QXL::QXLOpFactory> factoryQXASelectiveRestoreDeserializerOperator =
    QXL::newOperatorFactory<QXASelectiveRestoreDeserializerOperator, 10, 20, 4, true>("qxlin_selective_restore_deserializer", "", 0);

}  // namespace QXA::Jqr91
