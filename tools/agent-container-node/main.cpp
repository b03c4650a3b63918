// agent-container-node --node ADDR [--node-timeout S] COMMAND [ARGUMENTS]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/agent/logger.h"
#include "tools/agent-container-node/commands.h"

namespace {

struct CommandRow {
    const char* name;
    container_node::Command run;
    const char* usage;
};

// One row per command; each command lives in the file its concern owns.
const CommandRow kCommands[] = {
    {"ls", &container_node::RunLs, "ls REQUEST [--pit N] [-R] [PATH]"},
    {"stat", &container_node::RunStat, "stat REQUEST [--pit N] PATH"},
    {"cat", &container_node::RunCat, "cat REQUEST [--pit N] PATH"},
    {"copy", &container_node::RunCopy, "copy REQUEST [--pit N] PATH DEST"},
};

int Usage(FILE* out, int status) {
    std::fprintf(out,
                 "usage: agent-container-node --node ADDR [--node-timeout S] [--debug-level L] "
                 "COMMAND ...\n"
                 "The container node's side of an agent request to the backup node at ADDR\n"
                 "(unix:PATH or tcp:127.0.0.1:PORT). REQUEST is --container C --backup ID\n"
                 "[--base ID]...; the archive is \"private.qva\" in those backup folders.\n"
                 "Prints the agent code and last-error text and exits with the code.\n"
                 "Commands:\n");
    for (const CommandRow& row : kCommands)
        std::fprintf(out, "  %s\n", row.usage);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    container_node::NodeArguments node;
    // Errors and warnings of the bridge; --debug-level shows more.
    QXL::debug_level = 2;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--help")
            return Usage(stdout, 0);
        if (i + 1 >= argc)
            return Usage(stderr, 2);
        const char* value = argv[++i];
        if (option == "--node") {
            node.node = value;
        } else if (option == "--node-timeout") {
            node.timeout_s = std::atoi(value);
            if (node.timeout_s <= 0)
                return Usage(stderr, 2);
        } else if (option == "--debug-level") {
            QXL::debug_level = std::atoi(value);
        } else {
            std::fprintf(stderr, "agent-container-node: unknown option %s\n", option.c_str());
            return Usage(stderr, 2);
        }
    }
    if (node.node.empty() || i >= argc)
        return Usage(stderr, 2);
    const std::string name = argv[i];
    const std::vector<std::string> arguments(argv + i + 1, argv + argc);
    for (const CommandRow& row : kCommands) {
        if (name == row.name)
            return row.run(node, arguments);
    }
    std::fprintf(stderr, "agent-container-node: unknown command %s\n", name.c_str());
    return Usage(stderr, 2);
}
