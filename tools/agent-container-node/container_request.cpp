/*
 * Carries one request over one socket connection: the header goes out, the answer comes back, then
 * the transfer runs and the end follows. An object exists only once the backup node has answered
 * the header with code 0; until then each failure returns null with its reason in why. The
 * transfer channel wraps the same socket, so the end of the request can still be sent after the
 * transfer. Both ways to end, confirmed or aborted, close the connection.
 */
#include "container_request.h"

#include "platform/agent/last_error.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/transfer_channel.h"

namespace container_node {

// connection_ is declared before transfer_ and so is filled first; the parameter is already moved
// from by then, which is why transfer_ is built from the member.
ContainerRequest::ContainerRequest(std::shared_ptr<QXL::QXLSocketChannelEnd> connection)
    : connection_(std::move(connection)),
      transfer_(std::make_shared<QXL::QXLTransferChannelEnd>(connection_)) {}

std::unique_ptr<ContainerRequest> ContainerRequest::Open(const std::string& address,
                                                         const QXL::RequestHeader& header,
                                                         std::chrono::seconds idle,
                                                         std::string& why) {
    QXL::SocketAddress peer;
    if (!QXL::parseSocketAddress(address, peer, why))
        return nullptr;
    const int connection = QXL::connectTo(peer, why);
    if (connection < 0) {
        why = "the backup node cannot be reached: " + why;
        return nullptr;
    }
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(connection, idle);
    std::unique_ptr<QXL::QXLMessage> answer;
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0) {
        why = std::string("the backup node did not answer the request: ") + QXL::getErrorMessage();
        channel->close();
        return nullptr;
    }
    QXL::QXLRequestErrorData result;
    if (!QXL::decodeRequestResult(*answer, result) || result.code != 0) {
        why = "the backup node refused the request: " + std::to_string(result.code) + " " +
              result.text;
        channel->close();
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ContainerRequest>(new ContainerRequest(std::move(channel)));
}

bool ContainerRequest::EndInSuccess(std::string& why) {
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    bool confirmed = false;
    if (connection_->send(QXL::encodeRequestEnd()) != 0 || connection_->receive(answer) != 0) {
        why = QXL::getErrorMessage();
    } else if (!QXL::decodeRequestResult(*answer, result)) {
        why = "an answer without a result";
    } else if (result.code != 0) {
        why = std::to_string(result.code) + " " + result.text;
    } else {
        confirmed = true;
    }
    // Reached on success and on failure alike, so an end that was not confirmed cannot be tried
    // again on this connection.
    connection_->close();
    return confirmed;
}

// Sends no end message: the closed connection itself is the sign of failure.
void ContainerRequest::Abort() {
    connection_->close();
}

}  // namespace container_node
