// The agent's requests to its own services, as the container node's code
// makes them: a client names a service (target and namespace texts) and a
// node, adds one command with its arguments, and reads the answer.
//
// Why a service table: the container manager is the agent's, not the
// plug-in's; the plug-in only builds its requests and reads its answers. The
// stand-in keeps the agent's services of this node in one process-wide
// table (under its lock; requests come from every request thread), with the
// container manager ("qxaenvm", env_service.h) in it from the start, so that
// a test can put a service of its own in its place and hand the client any
// answer. A request and its answer pass through the agent's wire form of
// message trees both ways, so a service and a client share nothing but bytes,
// and an answer beyond the wire's bounds is refused like one from afar.
//
// The stand-in serves this node only: a request for another node's EID fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/request_record.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

// A service: answers command (its id) given its message; returns the
// request's result, 0 for success. The answer starts empty.
using QXLAgentService = std::function<int(int command, QXLMessageTree& message, QXLMessageTree& answer)>;

// Puts handler in the table for target and ns, and returns the handler it
// replaces (empty when there was none). An empty handler removes the entry.
QXLAgentService setAgentService(const std::string& target, const std::string& ns, QXLAgentService handler);

class QXLRequestAgent : public virtual QXLRequest {
public:
    // node: the node to address; QXLEID::EID_INVALID and this node's own
    // EID address this node.
    QXLRequestAgent(const QXLEID& node, QXLAccessProviderSP access);
    ~QXLRequestAgent() override = default;

    void setTarget(const std::string& target, const std::string& ns) {
        target_ = target;
        namespace_ = ns;
    }
    const std::string& target() const noexcept { return target_; }
    const std::string& targetNamespace() const noexcept { return namespace_; }
    QXLAccessProviderSP access() const { return access_; }

    // Starts a command with the id and returns its message to fill; a
    // command begun before and not ended is dropped. flags and name are the
    // agent's and not used here.
    QXLMessageTree* beginCommand(int id, int flags, const char* name);
    // Sends the command and reads the answer with reader, which it deletes.
    // Returns the service's result; -1 with the last-error text set when no
    // command was begun, the node is not this one, no service has the
    // target, or the trees are beyond the wire's bounds; otherwise the
    // reader's result when the service succeeded and the reader failed.
    int endCommandWithAnswer(QXLMsgReader* reader);

private:
    QXLEID node_;
    QXLAccessProviderSP access_;
    std::string target_;
    std::string namespace_;
    std::unique_ptr<QXLMessageTree> message_;
    int command_ = 0;
};

}  // namespace QXL
