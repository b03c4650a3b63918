/*
 * Fills the operator's command table from a list of names, all bound to the one handler that adds
 * kErrorNotBuilt to the request.
 */
#include "plugins/QXABackupCompat91/operators/not_built_operator.h"

#include <vector>

namespace QXA::Jqr91 {

NotBuiltOperator::NotBuiltOperator(std::initializer_list<const char*> commands) {
    QXL::Log2("QXABackupCompat91", __FILE__, __LINE__, __func__, "").put(4, "Calling [%s]", __func__);
    std::vector<QXL::scalarPair<const char*, QXLOpMethodInfo>> entries;
    for (const char* name : commands)
        entries.push_back({name, {static_cast<Handler>(&NotBuiltOperator::notBuilt), 0, nullptr}});
    for (const auto& entry : entries) {
        // The list's length is known only at run time, so the entries go in one by one, as arrays
        // of one.
        const QXL::scalarPair<const char*, QXLOpMethodInfo> one[1] = {entry};
        fillCommands(one);
    }
}

void NotBuiltOperator::notBuilt(QXL::QXLRequestLocal& request) {
    addError(request, QXL::kErrorNotBuilt);
}

}  // namespace QXA::Jqr91
