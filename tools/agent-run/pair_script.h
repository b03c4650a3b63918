// agent-run pair: a script of operator calls on two nodes, B and C, over one
// data channel between them, as the haul control drives a backup or a
// restore. B listens and C connects; every call names the channel, so each
// node's operators reach their end through getPhysHandle. Each node's calls
// form one request (one control connection): the node keeps the operators
// of its earlier calls, and closes its end when the script is done.
//
// One line per call (blank lines and lines starting with "#" are skipped):
//
//   [&] B|C OPERATOR COMMAND [TAG=VALUE]... [param:TAG=VALUE]...
//
// TAG=VALUE goes into the request message, param:TAG=VALUE into the
// parameter record (forms: request_values.h). A word may be quoted with '
// or " to hold spaces. "&" starts the call without waiting for its answer,
// so that it runs while later calls (on the other node) run; a node's next
// call, and the end of the script, wait for it. The first call answered
// with a code other than 0 ends the script: later lines are not sent.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/agent/tree/message_tree.h"

namespace agent_run {

struct PairStep {
    char node = 'B';  // 'B' listens, 'C' connects
    bool background = false;
    std::string op;
    std::string command;
    QXL::QXLMessageTree params;
    QXL::QXLMessageTree message;
    int line = 0;
};

// False with the reason (and its line) when the script is not of that form.
bool ParsePairScript(const std::string& text, std::vector<PairStep>& out, std::string& why);

// Runs the steps; prints each call ("== B OPERATOR COMMAND") and its reply.
// Exit status: 0 when every call answered 0, 1 when one answered another
// code, 3 when a node could not be reached, gave no answer or refused the
// data channel.
int RunPairScript(const std::string& node_b, const std::string& node_c, std::vector<PairStep>& steps,
                  std::chrono::seconds timeout, std::ostream& out, std::ostream& err);

}  // namespace agent_run
