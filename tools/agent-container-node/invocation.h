// What every command of agent-container-node gets: the backup node's
// address, the settings before the command's name, and the command's own
// arguments. A command returns the status the tool exits with: 0 success,
// 1 a failed request, 2 a wrong command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace container_node {

struct invocation {
    std::string node;                    // --node ADDR
    std::chrono::seconds idle{900};      // --node-timeout S
    std::vector<std::string> arguments;  // after the command's name
};

using command_function = int (*)(const invocation&);

// Says a wrong command line on standard error; 2.
int WrongLine(const std::string& what);

}  // namespace container_node
