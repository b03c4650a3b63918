/*
 * Routes a command of a haul request to its handler, making the prototype on the first known
 * command and reusing it for later ones. Parameters are read before the prototype's init, and the
 * handler runs only once init has returned 0. The request is bound to the prototype just around
 * init and around the handler.
 */
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"

#include <algorithm>
#include <vector>

namespace QXL {

void QXLHaulControlOperatorPrototype::call(const std::string& command, QXLRequestLocal& request) {
    const std::vector<std::string> known = commands();
    if (std::find(known.begin(), known.end(), command) == known.end()) {
        QXLOperatorFunctionalPrototype::call(command, request);  // unsupported: nothing is set up
        return;
    }
    if (!prototype_) {
        std::shared_ptr<QXLHaulSerializerBaseParams> params = newParams();
        auto cursor = request.params().getIterator();
        if (deserializeParams(cursor, params) != 0)
            params.reset();  // the prototype's init refuses missing parameters
        intrusive_ptr<QXLHaulSerializerBasePrototype> made = createSerializer();
        auto* local = dynamic_cast<QXLHaulSerializerBaseLocalPrototype*>(made.get());
        if (local == nullptr) {
            request.beginCommand(command);
            request.endCommand(QXLRequestErrorData(-1, "no prototype for this request"));
            return;
        }
        local->useRequest(&request);
        const int initialised = initSerializer(*made, params);
        local->useRequest(nullptr);
        // prototype_ is still empty here, so the next known command makes a new prototype and runs
        // init again.
        if (initialised != 0)
            return;  // init ended the command with its outcome
        // Set before the handler runs, since handlers reach the prototype through serializer().
        prototype_ = made;
    }
    auto* local = dynamic_cast<QXLHaulSerializerBaseLocalPrototype*>(prototype_.get());
    local->useRequest(&request);
    QXLOperatorFunctionalPrototype::call(command, request);
    local->useRequest(nullptr);
}

}  // namespace QXL
