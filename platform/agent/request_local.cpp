/*
 * Carries one command from beginCommand to its end, holding its name, outcome and answer.
 * Beginning clears what an earlier command left and presets a failure, which stays in place until
 * one of the two end methods replaces it.
 */
#include "platform/agent/request_local.h"

#include "platform/agent/logger.h"

namespace QXL {

// A null context is replaced by a fresh one, because getContextLocal dereferences it without a
// test.
QXLRequestLocal::QXLRequestLocal(QXLRequestContextSP context, QXLAccessProviderSP access)
    : context_(context ? std::move(context) : std::make_shared<QXLRequestContextPrototype>()),
      access_(std::move(access)) {}

void QXLRequestLocal::beginCommand(const std::string& name) {
    command_ = name;
    ended_ = false;
    answer_ = QXLMessageTree();
    result_ = QXLRequestErrorData(-1, "the command did not end");
    Log2("agent", __FILE__, __LINE__, __func__, "").put(4, "Command [%s] begins", name.c_str());
}

void QXLRequestLocal::endCommand(const QXLRequestErrorData& result) {
    result_ = result;
    ended_ = true;
    Log2("agent", __FILE__, __LINE__, __func__, "")
        .put(4, "Command [%s] ends with %d", command_.c_str(), result.code);
}

void QXLRequestLocal::endCommandWithAnswer(const QXLRequestErrorData& result,
                                           const std::function<int(QXLMessageTree&)>& writer) {
    QXLMessageTree answer;
    QXLRequestErrorData outcome = result;
    if (writer && writer(answer) != 0) {
        answer = QXLMessageTree();
        // An earlier failure keeps its own code: with a failing writer, 0 becomes -1 but 5 stays
        // 5.
        if (outcome.code == 0)
            outcome = QXLRequestErrorData(-1, "the answer could not be written");
    }
    answer_ = std::move(answer);
    endCommand(outcome);
}

}  // namespace QXL
