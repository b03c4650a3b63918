// One request of the backup node: one connection from a container node.
//
// Its first message is the request header; the node opens the request's
// folders (a backup creates its new one), answers, and starts the transfer
// (a QXAFileBackupReceiver with its transfer thread) on the connection. It
// then waits for the request's outcome; a backup that did not end in
// success has its new folder removed again.
#pragma once

#include <functional>
#include <memory>

#include "node_options.h"
#include "request_channel.h"
#include "request_log.h"

namespace backup_node {

// Serves the request on the connected socket; returns when the request has
// ended. channel receives the request's channel as soon as it exists, so
// that a shutdown can close it.
void ServeRequest(int connection, int request, const node_options& options, RequestLog& log,
                  const std::function<void(std::shared_ptr<RequestChannel>)>& opened);

}  // namespace backup_node
