// The agent's base of the in-process prototypes that do the work of a haul's
// serializer side: it brackets each command on the request being served and
// keeps what init handed over (the connection description and the request's
// parameter record).
//
// The agent serves one command at a time per request: the operator binds the
// request it is serving (setRequest) before it calls a command, and the
// command opens it with beginCommand and ends it with endCommand or
// endCommandWithAnswer. Without a bound request the brackets only hand the
// result back, so that a prototype can be driven directly (a test, a tool).
// Progress goes to the bound request's context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/request_context.h"
#include "platform/agent/request_local.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

class QXLHaulSerializerBaseLocalPrototype {
  public:
    explicit QXLHaulSerializerBaseLocalPrototype(QXLAccessProviderSP access)
        : access_(std::move(access)) {}
    virtual ~QXLHaulSerializerBaseLocalPrototype() = default;
    QXLHaulSerializerBaseLocalPrototype(const QXLHaulSerializerBaseLocalPrototype&) = delete;
    QXLHaulSerializerBaseLocalPrototype& operator=(const QXLHaulSerializerBaseLocalPrototype&) = delete;

    // Keeps both; 0.
    int init(std::shared_ptr<QXLConnectionInfo> connection,
             std::shared_ptr<QXLHaulSerializerBaseParams> params);

    // The request whose commands run now; null unbinds. The request must
    // outlive its binding.
    void setRequest(QXLRequestLocal* request) noexcept { request_ = request; }
    QXLRequestLocal* getRequest() const noexcept { return request_; }

    const QXLAccessProviderSP& access() const noexcept { return access_; }
    const std::shared_ptr<QXLConnectionInfo>& connection() const noexcept { return connection_; }
    const std::shared_ptr<QXLHaulSerializerBaseParams>& params() const noexcept { return params_; }
    // The bound request's context; null when none is bound.
    QXLRequestContextSP getContext() const;

  protected:
    void beginCommand(const char* name);
    // Ends the command with the code and text; returns the code.
    int endCommand(int code, const std::string& text = {});
    // The same with an answer; a writer that fails turns a success into -1,
    // which is returned.
    int endCommandWithAnswer(int code, const std::function<int(QXLMessageTree&)>& writer);
    // A progress text to the bound request's context (none: nothing).
    void reportProgress(const std::string& text);

  private:
    QXLAccessProviderSP access_;
    std::shared_ptr<QXLConnectionInfo> connection_;
    std::shared_ptr<QXLHaulSerializerBaseParams> params_;
    QXLRequestLocal* request_ = nullptr;
};

}  // namespace QXL
