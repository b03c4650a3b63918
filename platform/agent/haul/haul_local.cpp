/*
 * Ends a command with a code alone, passing an empty text to the request in use, and gives base
 * init and finish steps that answer 0 without touching their arguments.
 */
#include "platform/agent/haul/haul_local.h"

namespace QXL {

int QXLHaulSerializerBaseLocalPrototype::baseInit(std::shared_ptr<QXLConnectionInfo> /*connection*/,
                                                  std::shared_ptr<QXLHaulSerializerBaseParams> /*params*/) {
    return 0;
}

int QXLHaulSerializerBaseLocalPrototype::baseFinish() {
    return 0;
}

int QXLHaulSerializerBaseLocalPrototype::endCommand(int code) {
    requestLocal().endCommand(QXLRequestErrorData(code, ""));
    return code;
}

int QXLHaulSerializerBaseLocalPrototype::endCommandWithAnswer(
    int code, const std::function<int(QXLMessageTree&)>& writer) {
    requestLocal().endCommandWithAnswer(QXLRequestErrorData(code, ""), writer);
    // Read back from the request, since a failing writer turns a success into -1.
    return requestLocal().result().code;
}

}  // namespace QXL
