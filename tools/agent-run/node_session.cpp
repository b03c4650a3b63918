/*
 * Drives one control connection to a node: a request goes out as a tree frame, and the reply comes
 * back as a frame that is decoded into a ControlReply. Everything hangs on one descriptor, which
 * Open fills and Close gives up; without it sending and receiving fail with a reason. The two are
 * separate steps, so a caller can leave a call running on one session while it works on another.
 */
#include "node_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/agent/control/control_stream.h"
#include "platform/agent/socket_address.h"

namespace agent_run {

NodeSession::~NodeSession() {
    Close();
}

// A session that is already open is closed first, so its request ends even when the new address
// turns out to be wrong.
bool NodeSession::Open(const std::string& node, std::string& why) {
    Close();
    QXL::SocketAddress address;
    if (!QXL::parseSocketAddress(node, address, why))
        return false;
    descriptor_ = QXL::connectTo(address, why);
    return descriptor_ >= 0;
}

void NodeSession::Close() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    // With -1 a second Close, such as the destructor's after an explicit one, does nothing; the
    // old number may by then belong to another file of the process.
    descriptor_ = -1;
}

bool NodeSession::Send(const QXL::control::ControlRequest& request, std::string& why) {
    if (descriptor_ < 0) {
        why = "not connected";
        return false;
    }
    return QXL::control::writeTreeFrame(descriptor_, QXL::control::encodeRequest(request), why);
}

bool NodeSession::Receive(QXL::control::ControlReply& reply, std::chrono::seconds timeout,
                          std::string& why) {
    if (descriptor_ < 0) {
        why = "not connected";
        return false;
    }
    QXL::QXLMessageTree tree;
    if (QXL::control::readTreeFrame(descriptor_, tree, timeout, why) != QXL::control::ReadResult::Ok) {
        why = "no answer: " + why;
        return false;
    }
    // Callers reuse one reply object for several calls, so nothing of an earlier answer may remain
    // in it.
    reply = QXL::control::ControlReply();
    if (!QXL::control::decodeReply(tree, reply)) {
        why = "the answer carries no code";
        return false;
    }
    return true;
}

bool NodeSession::Request(const QXL::control::ControlRequest& request,
                          QXL::control::ControlReply& reply, std::chrono::seconds timeout,
                          std::string& why) {
    return Send(request, why) && Receive(reply, timeout, why);
}

// Only reads the descriptor, so another thread may call it while Receive waits, provided nobody
// sends, opens or closes on this session meanwhile.
bool NodeSession::SendCancel(std::string& why) {
    QXL::control::ControlRequest cancel;
    cancel.kind = QXL::control::ControlRequest::Kind::Cancel;
    return Send(cancel, why);
}

bool NodeSession::SendRaw(const std::string& bytes, std::string& why) {
    if (descriptor_ < 0) {
        why = "not connected";
        return false;
    }
    if (!QXL::control::writeBytes(descriptor_, bytes, why))
        return false;
    ::shutdown(descriptor_, SHUT_WR);  // nothing more will come: a cut frame stays cut
    return true;
}

bool OpenDataChannel(NodeSession& listening, NodeSession& connecting, std::chrono::seconds timeout,
                     std::string& id, QXL::control::ControlReply& failure, std::string& why) {
    using QXL::control::ControlRequest;
    ControlRequest listen;
    listen.kind = ControlRequest::Kind::ChannelListen;
    QXL::control::ControlReply offer;
    if (!listening.Request(listen, offer, timeout, why))
        return false;
    // A refusal fills failure and leaves why alone, which is how callers tell it from a lost
    // reply. Code 0 without an id counts as a refusal too: the other node would have nothing to
    // connect with.
    if (offer.code != 0 || offer.channel_id.empty()) {
        failure = std::move(offer);
        return false;
    }
    ControlRequest connect;
    connect.kind = ControlRequest::Kind::ChannelConnect;
    connect.channel = offer.channel_id;
    connect.channel_address = offer.channel_where;
    QXL::control::ControlReply connected;
    if (!connecting.Request(connect, connected, timeout, why))
        return false;
    if (connected.code != 0) {
        failure = std::move(connected);
        return false;
    }
    id = offer.channel_id;
    return true;
}

std::string FormatReply(const QXL::control::ControlReply& reply) {
    std::string out = "code: " + std::to_string(reply.code) + "\ntext: " + reply.text +
                      "\nlast-error: " + reply.last_error + "\n";
    for (const std::string& progress : reply.progress)
        out += "progress: " + progress + "\n";
    for (const std::string& name : reply.operators)
        out += "operator: " + name + "\n";
    if (!reply.answer.root().children.empty())
        out += "answer:\n" + reply.answer.dump();
    return out;
}

}  // namespace agent_run
