/*
 * Opens a request by sending its header over a new connection and reading the node's result, then
 * ends it with the same exchange on that channel.
 */
#include "node_request.h"

#include "platform/agent/socket_address.h"

namespace node_test {

std::shared_ptr<QXL::QXLSocketChannelEnd> OpenNodeRequest(const std::string& address,
                                                          const QXL::RequestHeader& header) {
    QXL::SocketAddress peer;
    std::string why;
    if (!QXL::parseSocketAddress(address, peer, why)) {
        return nullptr;
    }
    const int connection = QXL::connectTo(peer, why);
    if (connection < 0) {
        return nullptr;
    }
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(connection);
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    // The order matters: answer is dereferenced only after receive has succeeded, and a non-zero
    // code from the node counts as a refusal.
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0 ||
        !QXL::decodeRequestResult(*answer, result) || result.code != 0) {
        return nullptr;
    }
    return channel;
}

int EndNodeRequest(QXL::QXLSocketChannelEnd& channel) {
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    if (channel.send(QXL::encodeRequestEnd()) != 0 || channel.receive(answer) != 0 ||
        !QXL::decodeRequestResult(*answer, result)) {
        // This -1 covers a failed exchange or an unreadable answer; otherwise the node's own code
        // is returned, zero or not.
        return -1;
    }
    return result.code;
}

}  // namespace node_test
