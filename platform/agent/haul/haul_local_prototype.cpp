/*
 * Keeps what init hands over and closes commands on the bound request or, with none bound, on the
 * prototype's own.
 */
#include "platform/agent/haul/haul_local_prototype.h"

namespace QXL {

int QXLHaulSerializerBaseLocalPrototype::init(std::shared_ptr<QXLConnectionInfo> connection,
                                              std::shared_ptr<QXLHaulSerializerBaseParams> params) {
    connection_ = std::move(connection);
    params_ = std::move(params);
    return 0;
}

QXLRequestContextSP QXLHaulSerializerBaseLocalPrototype::getContext() const {
    return request_ != nullptr ? request_->context() : nullptr;
}

int QXLHaulSerializerBaseLocalPrototype::endCommand(int code, const std::string& text) {
    requestLocal().endCommand(QXLRequestErrorData(code, text));
    return code;
}

int QXLHaulSerializerBaseLocalPrototype::endCommandWithAnswer(
    int code, const std::function<int(QXLMessageTree&)>& writer) {
    QXLRequestLocal& request = requestLocal();
    // The reference is taken once, so the code returned below comes from the same request that
    // took the answer and ran the writer.
    request.endCommandWithAnswer(QXLRequestErrorData(code, {}), writer);
    return request.result().code;
}

void QXLHaulSerializerBaseLocalPrototype::reportProgress(const std::string& text) {
    // Tests the binding itself, so the prototype's own request gets no progress.
    if (request_ != nullptr)
        request_->getContextLocal().freportProgress("%s", text.c_str());
}

}  // namespace QXL
