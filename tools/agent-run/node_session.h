// One request of the haul control on one node: a control connection
// (docs/agent-control.md). Every call sent on it belongs to the same
// request, so the node keeps the operators it made for the earlier calls and
// the data channel the request claimed; closing the session ends the
// request (the node then closes that data channel).
//
// OpenDataChannel makes a data channel between two sessions' nodes: the
// first listens, the second connects with the one-time id, and the id is
// then named in the calls of both sessions. A script of calls on two nodes
// over one data channel is pair_script.h.
#pragma once

#include <chrono>
#include <string>

#include "platform/agent/control/control_codec.h"

namespace agent_run {

class NodeSession {
  public:
    NodeSession() = default;
    ~NodeSession();
    NodeSession(const NodeSession&) = delete;
    NodeSession& operator=(const NodeSession&) = delete;

    // node: unix:PATH or tcp:127.0.0.1:PORT. False with the reason.
    bool Open(const std::string& node, std::string& why);
    void Close();

    // Sends a request without waiting for its reply (a call that runs while
    // the other node's call runs); Receive then takes the reply.
    bool Send(const QXL::control::ControlRequest& request, std::string& why);
    bool Receive(QXL::control::ControlReply& reply, std::chrono::seconds timeout, std::string& why);
    // Both: false when the node gave no reply (the reason in why).
    bool Request(const QXL::control::ControlRequest& request, QXL::control::ControlReply& reply,
                 std::chrono::seconds timeout, std::string& why);
    // Cancels the call running on this session.
    bool SendCancel(std::string& why);
    // Sends bytes as they stand (a damaged frame, to try the node), then
    // nothing more.
    bool SendRaw(const std::string& bytes, std::string& why);

  private:
    int descriptor_ = -1;
};

// Opens a data channel: listening's node listens, connecting's node connects.
// True with the channel's id; false with the failing node's reply in failure
// (code and text) or, when a node gave no reply, the reason in why.
bool OpenDataChannel(NodeSession& listening, NodeSession& connecting, std::chrono::seconds timeout,
                     std::string& id, QXL::control::ControlReply& failure, std::string& why);

// The reply as agent-run prints it: "code: N", "text: T", "last-error: T",
// each "progress: T", each "operator: NAME" and the answer tree.
std::string FormatReply(const QXL::control::ControlReply& reply);

}  // namespace agent_run
