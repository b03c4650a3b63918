// One request of the agent's stand-in as the container node makes it
// (docs/node-file-channel.md, "The stand-in's request"): the connection, the
// header and the backup node's answer, the transfer over the same
// connection, and the end.
//
// The bridge closes its transfer channel when a backup or restore ends; the
// channel handed to it is the transfer's view of the connection
// (platform/agent/transfer_channel.h). The request is ended afterwards, in
// success (3010 and the node's answer) only when the run succeeded; any
// other end closes the connection and the backup node rolls the new backup
// folder back. Cancelling the request
// closes the connection at once, as the agent cancels a request on both
// nodes: the backup node sees its side of the request end.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/agent/channel_end.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_channel.h"

namespace container_node {

class ContainerRequest {
  public:
    // Connects to the backup node at address and sends the header; null with
    // why when the node cannot be reached or refuses.
    static std::unique_ptr<ContainerRequest> Open(const std::string& address,
                                                  const QXL::RequestHeader& header,
                                                  std::chrono::seconds idle, std::string& why);

    // The channel the bridge's adapters take; its close ends the transfer only.
    QXL::QXLChannelEndSP Transfer() const { return transfer_; }
    // Ends the request as one that succeeded; false with why when the backup
    // node did not confirm it. The connection is closed afterwards.
    bool EndInSuccess(std::string& why);
    // Ends the request as a failure (the backup node rolls a backup back).
    // Safe from any thread, at any time.
    void Abort();

  private:
    explicit ContainerRequest(std::shared_ptr<QXL::QXLSocketChannelEnd> connection);
    std::shared_ptr<QXL::QXLSocketChannelEnd> connection_;
    QXL::QXLChannelEndSP transfer_;
};

}  // namespace container_node
