// agent-container-node: the container node's side of the agent, standing in
// for the container-node operators until they exist. Each command is one
// agent request to the backup node at --node; main.cpp dispatches by name.
#pragma once

#include <string>
#include <vector>

namespace container_node {

// What every command gets from the front of the command line.
struct NodeArguments {
    std::string node;      // unix:PATH or tcp:127.0.0.1:PORT
    int timeout_s = 900;   // a backup node silent this long counts as lost
};

// A command: the arguments after its name; the status to exit with.
using Command = int (*)(const NodeArguments& node, const std::vector<std::string>& arguments);

// Browsing and copying out through the archive lister (lister_commands.cpp).
int RunLs(const NodeArguments& node, const std::vector<std::string>& arguments);
int RunStat(const NodeArguments& node, const std::vector<std::string>& arguments);
int RunCat(const NodeArguments& node, const std::vector<std::string>& arguments);
int RunCopy(const NodeArguments& node, const std::vector<std::string>& arguments);

// The exit status of an agent code (0 stays 0, any other code is not 0).
int ExitStatusOf(int code);

}  // namespace container_node
