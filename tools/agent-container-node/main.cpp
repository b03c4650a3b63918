// agent-container-node: the container node's side of a request, standing in
// for the container-node operators until they exist. Each run connects to a
// backup node (agent-backup-node) and carries one command through the
// bridge, as the operators will call it:
//
//   agent-container-node [--platform-root DIR] --node ADDR [--node-timeout S]
//                        [--debug-level N] COMMAND ARGUMENTS...
//
// or serves the agent's control connection with the plug-in loaded
// (`agent-container-node serve --control ADDR --plugin PATH`).
//
// Every command lives in a file of its own and is one line of the table
// below; `agent-container-node --help` lists them with their usage.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "backup_commands.h"
#include "invocation.h"
#include "lister_commands.h"
#include "serve_command.h"
#include "platform/agent/logger.h"
#include "platform/container/collector/metadata_collector.h"
#include "platform/container/platform_root.h"

namespace {

struct command {
    const char* name;
    container_node::command_function run;
    const char* usage;
};

const command kCommands[] = {
    {"backup", container_node::BackupCommand, container_node::kBackupUsage},
    {"restore", container_node::RestoreCommand, container_node::kRestoreUsage},
    {"batch", container_node::BatchCommand, container_node::kBatchUsage},
    {"ls", container_node::LsCommand, container_node::kLsUsage},
    {"stat", container_node::StatCommand, container_node::kStatUsage},
    {"cat", container_node::CatCommand, container_node::kCatUsage},
    {"copy", container_node::CopyCommand, container_node::kCopyUsage},
    {"serve", container_node::ServeCommand, container_node::kServeUsage},
};

void Usage(std::ostream& out) {
    out << "usage: agent-container-node [--platform-root DIR] --node ADDR [--node-timeout S] [--debug-level N] "
           "COMMAND ...\n"
           "The container node's side of a request to a backup node (agent-backup-node).\n"
           "Commands:\n";
    for (const command& entry : kCommands)
        out << "  " << entry.name << " " << entry.usage << "\n";
}

bool Number(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

namespace container_node {

int WrongLine(const std::string& what) {
    std::cerr << "agent-container-node: " << what << " (see --help)\n";
    return 2;
}

}  // namespace container_node

int main(int argc, char** argv) {
    container_node::invocation call;
    QXL::debug_level = 2;
    // The container platform's root (tests lay a platform out in a folder);
    // the plug-in that serve loads starts from it as well.
    std::string root_error;
    if (ContainerPlatform::TakePlatformRootOption(&argc, argv, &root_error) != 0)
        return container_node::WrongLine(root_error);
    if (ContainerPlatform::PlatformRoot() != "/")
        ::setenv(ContainerPlatform::kPlatformRootVariable, ContainerPlatform::PlatformRoot().c_str(), 1);
    int at = 1;
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        if (option == "--help") {
            Usage(std::cout);
            return 0;
        }
        if (at + 1 >= argc)
            return container_node::WrongLine(option + " needs a value");
        const char* value = argv[++at];
        int number = 0;
        if (option == "--node") {
            call.node = value;
        } else if (option == "--node-timeout" && Number(value, 1, 86400, number)) {
            call.idle = std::chrono::seconds(number);
        } else if (option == "--debug-level" && Number(value, 0, 5, number)) {
            QXL::debug_level = number;
        } else {
            return container_node::WrongLine("wrong option " + option + " " + value);
        }
    }
    if (at >= argc)
        return container_node::WrongLine("no command");
    const std::string name = argv[at];
    if (call.node.empty() && name != "serve")
        return container_node::WrongLine("--node ADDR is needed");
    call.arguments.assign(argv + at + 1, argv + argc);
    // The node offers its containers' metadata collector to the plug-ins it
    // loads, as the agent does on a container node.
    QXA::registerEnvMetadataCollector();
    for (const command& entry : kCommands) {
        if (name == entry.name)
            return entry.run(call);
    }
    return container_node::WrongLine("unknown command " + name);
}
