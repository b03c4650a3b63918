/*
 * Holds a process-wide table of services and carries one command at a time through it.
 * beginCommand hands out a tree to fill; endCommandWithAnswer takes that tree, checks the node,
 * finds the service by target and namespace, and calls it on the caller's own thread. Message and
 * answer are each encoded and decoded on the way, and the reader sees the answer only when the
 * service returned 0.
 */
#include "platform/container/service/request_agent.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/service/env_service.h"

namespace QXL {
namespace {

struct ServiceTable {
    ServiceTable() { services[{QXA::qxaenvm, QXA::qxaenvmNS}] = &QXA::ServeEnvManager; }
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, QXLAgentService> services;
};

ServiceTable& Services() {
    // An object of the library, not of the heap: a plug-in that holds this
    // layer frees it when it is unloaded (a table left on the heap would be
    // lost memory once the library's pointer to it is unmapped). Requests end
    // before their library goes: a node stops serving before it unloads.
    static ServiceTable table;
    return table;
}

// The handler is copied out under the lock and called after its release, so a service may itself
// call setAgentService, and replacing an entry does not destroy a handler that is running.
QXLAgentService FindService(const std::string& target, const std::string& ns) {
    ServiceTable& table = Services();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.services.find({target, ns});
    return found == table.services.end() ? QXLAgentService() : found->second;
}

// The tree as the other side reads it: encoded and decoded again.
bool OverTheWire(const QXLMessageTree& tree, QXLMessageTree& out, std::string& why) {
    std::string frame;
    if (!encodeTreeFrame(tree, frame, why)) {
        return false;
    }
    return decodeTreePayload(frame.data() + treewire::kFrameHeaderSize, frame.size() - treewire::kFrameHeaderSize,
                             out, why);
}

bool IsThisNode(const QXLEID& node) {
    if (node == QXLEID::EID_INVALID) {
        return true;
    }
    QXLEID local;
    return local.fromString(QXLConfiguration::getLocalEID()) && local == node;
}

}  // namespace

QXLAgentService setAgentService(const std::string& target, const std::string& ns, QXLAgentService handler) {
    ServiceTable& table = Services();
    std::lock_guard<std::mutex> hold(table.lock);
    // The old handler goes and the new one comes under one lock, so another thread finds no gap
    // between them. Passing the returned handler back in restores the table.
    QXLAgentService previous;
    const auto found = table.services.find({target, ns});
    if (found != table.services.end()) {
        previous = std::move(found->second);
        table.services.erase(found);
    }
    if (handler) {
        table.services[{target, ns}] = std::move(handler);
    }
    return previous;
}

QXLRequestAgent::QXLRequestAgent(const QXLEID& node, QXLAccessProviderSP access)
    : node_(node), access_(std::move(access)) {}

QXLMessageTree* QXLRequestAgent::beginCommand(int id, int, const char*) {
    // The agent keeps ownership: the returned pointer is good until the next beginCommand or the
    // end of endCommandWithAnswer.
    message_ = std::make_unique<QXLMessageTree>();
    command_ = id;
    return message_.get();
}

int QXLRequestAgent::endCommandWithAnswer(QXLMsgReader* reader) {
    // Reader and message are both taken over before the first check, so the reader is freed on
    // every return and the command is spent even when it fails; another try needs a new
    // beginCommand.
    const std::unique_ptr<QXLMsgReader> owned(reader);
    const std::unique_ptr<QXLMessageTree> message = std::move(message_);
    if (!message) {
        setErrorMessage("No command was begun on the request to %s", target_.c_str());
        return -1;
    }
    if (!IsThisNode(node_)) {
        setErrorMessage("Node %s cannot be reached from this node", node_.toString().c_str());
        return -1;
    }
    const QXLAgentService service = FindService(target_, namespace_);
    if (!service) {
        setErrorMessage("No service %s (%s) on this node", target_.c_str(), namespace_.c_str());
        return -1;
    }
    std::string why;
    QXLMessageTree sent;
    if (!OverTheWire(*message, sent, why)) {
        setErrorMessage("Request %d to %s refused: %s", command_, target_.c_str(), why.c_str());
        return -1;
    }
    QXLMessageTree answer;
    const int result = service(command_, sent, answer);
    QXLMessageTree received;
    // This comes before the result is looked at, so an answer that cannot be carried gives -1
    // whatever the service returned.
    if (!OverTheWire(answer, received, why)) {
        setErrorMessage("Answer of %s to %d refused: %s", target_.c_str(), command_, why.c_str());
        return -1;
    }
    QXLTreeIterator cursor = received.getIterator();
    if (result != 0) {
        std::string text;
        if (cursor.getValue(text, QXA::envtags::kResultText) == 0) {
            // The text goes in as an argument, not as the format, since it may hold percent signs.
            setErrorMessage("%s", text.c_str());
        }
        return result;
    }
    return owned ? owned->read(cursor) : 0;
}

}  // namespace QXL
