// The agent's in-process request: what one command of an operator works on.
//
// The control connection makes one per request it reads: the request's
// context (cancel, progress), its parameter record and request message, the
// answer message the command fills, its outcome (code and text) and the data
// channel the request names, if any. An operator's command opens it with
// beginCommand and ends it with endCommand or endCommandWithAnswer; a command
// that ends without either has failed (-1).
//
// One request is used by the thread that serves it; its context alone may be
// reached from other threads (a cancel order).
#pragma once

#include <functional>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/request_context.h"

namespace QXL {

class QXLRequestLocal {
  public:
    explicit QXLRequestLocal(QXLRequestContextSP context, QXLAccessProviderSP access = {});
    QXLRequestLocal(const QXLRequestLocal&) = delete;
    QXLRequestLocal& operator=(const QXLRequestLocal&) = delete;

    QXLRequestContextPrototype& getContextLocal() const noexcept { return *context_; }
    const QXLRequestContextSP& context() const noexcept { return context_; }
    QXLAccessProviderSP access() const { return access_; }

    // The parameter record and the request message, as the agent sent them.
    QXLMessageTree& params() noexcept { return params_; }
    QXLMessageTree& message() noexcept { return message_; }
    // The answer of the command (empty unless it ended with an answer).
    QXLMessageTree& answer() noexcept { return answer_; }

    // The data channel the request names; empty when it names none.
    const QXLChannelEndSP& getPhysHandle() const noexcept { return channel_; }
    void setPhysHandle(QXLChannelEndSP channel) { channel_ = std::move(channel); }

    void beginCommand(const std::string& name);
    void endCommand(const QXLRequestErrorData& result);
    // The writer fills the answer; a writer that fails (non-zero) turns a
    // success into -1 and leaves no half-written answer.
    void endCommandWithAnswer(const QXLRequestErrorData& result,
                              const std::function<int(QXLMessageTree& answer)>& writer);

    const std::string& command() const noexcept { return command_; }
    bool ended() const noexcept { return ended_; }
    const QXLRequestErrorData& result() const noexcept { return result_; }

  private:
    QXLRequestContextSP context_;
    QXLAccessProviderSP access_;
    QXLMessageTree params_;
    QXLMessageTree message_;
    QXLMessageTree answer_;
    QXLChannelEndSP channel_;
    std::string command_;
    bool ended_ = false;
    QXLRequestErrorData result_{-1, "the command did not end"};
};

}  // namespace QXL
