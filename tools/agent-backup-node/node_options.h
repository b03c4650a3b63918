// The command line of agent-backup-node.
#pragma once

#include <map>
#include <string>

#include "platform/agent/socket_address.h"
#include "tools/node-control/node_control.h"

namespace backup_node {

struct node_options {
    QXL::SocketAddress listen;
    std::string root;          // the backup storage: ROOT/CONTAINER/BACKUP-ID
    // Further storages a request may name as its custom location: NAME=DIR.
    std::map<std::string, std::string> storages;
    std::string request_log;   // empty: none
    // A request header of kind "backup" makes a folder ROOT/CONTAINER/ID
    // directly, outside the backup storage's records. Off by default: new
    // backups come through prepareBackup; developers' tools and tests that
    // need a bare archive folder turn it on.
    bool direct_backups = false;
    int cut_at = 0;            // 0: never
    bool cut_each = false;     // request (connection) N is cut at its channel request N
    bool cut_after = false;    // cut after executing request cut_at, before replying
    int stall_at = 0;          // 0: never; else hold this request unanswered until the end
    int cancel_at = 0;         // 0: never; else cancel after replying to this request
    int debug_level = 2;
    // A transfer whose container node sends nothing for this long has failed.
    int idle_timeout_seconds = 900;
    // The agent's side towards the plug-in: --control, --plugin and the rest.
    node_control::NodeControlOptions control;
};

// The node's EID unless --node-eid gives another.
inline constexpr char kDefaultNodeEid[] = "0b0b0b0b-0000-4000-8000-0000000000b0";

// -1: go on; otherwise the exit status (0 after --help, 2 for a wrong line).
int ParseOptions(int argc, char** argv, node_options& out);

}  // namespace backup_node
