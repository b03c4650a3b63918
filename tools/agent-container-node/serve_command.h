// serve: the container node as a process the agent talks to, with the same
// options as the backup node (tools/node-control/node_control.h): the
// plug-in loaded and started, the control connection served until SIGTERM
// or SIGINT, then the control connection stopped before the plug-in is
// stopped and unloaded.
#pragma once

#include "invocation.h"

namespace container_node {

inline constexpr char kServeUsage[] =
    "--control unix:PATH|tcp:127.0.0.1:PORT [--plugin PATH] [--deny-right N]... "
    "[--log-file F] [--probe-operator] (needs no --node)";

int ServeCommand(const invocation& call);

}  // namespace container_node
