// One agent request to the backup node, opened and ended as the agent does:
// the request header (container, backup, bases, read-only or not), the
// backup node's answer, and at the end either the end message of a request
// that succeeded (the backup node confirms it) or a closed channel, which
// the backup node takes for a failed request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/agent/socket_channel.h"
#include "tools/agent-container-node/commands.h"

namespace container_node {

struct RequestArguments {
    std::string container;
    std::string backup;
    std::vector<std::string> bases;
};

// Takes --container, --backup and --base out of arguments (the rest stays);
// false with why when one is missing.
bool TakeRequestArguments(std::vector<std::string>& arguments, RequestArguments& out,
                          std::string& why);

// The open request; null with the agent's last-error text set.
std::shared_ptr<QXL::QXLSocketChannelEnd> OpenRequest(const NodeArguments& node,
                                                      const RequestArguments& request, bool restore);

// Ends the request: with success the end message and the backup node's
// confirmation (its code when it refuses, -1 when none came); otherwise the
// channel is closed. Returns the code the request ends with.
int EndRequest(QXL::QXLSocketChannelEnd& channel, int code);

// Prints the agent code and, when it is not 0, the last-error text.
void PrintOutcome(const char* command, int code);

}  // namespace container_node
