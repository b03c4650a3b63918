// The agent's base of the in-process prototypes that do the work of a haul
// (one backup or restore request between two nodes), on either node: it
// brackets each command on the request being served, so that the agent reads
// each command's outcome and answer in one place, and keeps what init handed
// over (the connection description and the request's parameter record).
//
// The agent serves one command at a time per request: the operator binds the
// request it is serving (setRequest, or useRequest, one call under two names)
// before it calls a command, and the command opens it with beginCommand and
// ends it with endCommand or endCommandWithAnswer. Without a bound request
// the commands end on the prototype's own request, so that a prototype can be
// driven directly (a test, a tool) and still hand its result back. Progress
// goes to the request the commands end on.
//
// One request thread uses a prototype at a time.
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
        : access_(access), own_(std::make_shared<QXLRequestContextPrototype>(), access) {}
    virtual ~QXLHaulSerializerBaseLocalPrototype() = default;
    QXLHaulSerializerBaseLocalPrototype(const QXLHaulSerializerBaseLocalPrototype&) = delete;
    QXLHaulSerializerBaseLocalPrototype& operator=(const QXLHaulSerializerBaseLocalPrototype&) = delete;

    // Keeps both; 0. baseInit is the same step under the name the backup
    // node's prototypes call from their own init.
    int init(std::shared_ptr<QXLConnectionInfo> connection,
             std::shared_ptr<QXLHaulSerializerBaseParams> params);
    int baseInit(std::shared_ptr<QXLConnectionInfo> connection,
                 std::shared_ptr<QXLHaulSerializerBaseParams> params) {
        return init(std::move(connection), std::move(params));
    }
    // The base's part of finish: 0.
    int baseFinish() { return 0; }

    // The request whose commands run now; null unbinds. The request must
    // outlive its binding.
    void setRequest(QXLRequestLocal* request) noexcept { request_ = request; }
    void useRequest(QXLRequestLocal* request) noexcept { setRequest(request); }
    QXLRequestLocal* getRequest() const noexcept { return request_; }
    // The request the commands end on: the bound one, else the prototype's own.
    QXLRequestLocal& requestLocal() noexcept { return request_ != nullptr ? *request_ : own_; }
    QXLRequestContextPrototype& getContextLocal() noexcept { return requestLocal().getContextLocal(); }

    const QXLAccessProviderSP& access() const noexcept { return access_; }
    const QXLAccessProviderSP& accessProvider() const noexcept { return access_; }
    const std::shared_ptr<QXLConnectionInfo>& connection() const noexcept { return connection_; }
    const std::shared_ptr<QXLHaulSerializerBaseParams>& params() const noexcept { return params_; }
    // The bound request's context; null when none is bound.
    QXLRequestContextSP getContext() const;

  protected:
    void beginCommand(const std::string& name) { requestLocal().beginCommand(name); }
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
    QXLRequestLocal own_;
    QXLRequestLocal* request_ = nullptr;
};

}  // namespace QXL
