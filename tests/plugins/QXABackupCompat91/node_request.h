// One request to a backup node as the container node opens and ends it, for
// tests that drive the node's channel by hand.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/request_header.h"
#include "platform/agent/socket_channel.h"

namespace node_test {

// This process's end of one request to the backup node at address; null when
// the node cannot be reached or refuses the header.
std::shared_ptr<QXL::QXLSocketChannelEnd> OpenNodeRequest(const std::string& address,
                                                          const QXL::RequestHeader& header);

// Ends a request as one that succeeded; the backup node's answer (-1 when
// none came).
int EndNodeRequest(QXL::QXLSocketChannelEnd& channel);

}  // namespace node_test
