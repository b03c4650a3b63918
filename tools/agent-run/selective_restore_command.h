// agent-run selective-restore: the haul control's order of a selective
// restore between a container node C and a backup node B, over one data
// channel between them (B listens, C connects):
//
//   B restore_serializer prepareRestore          (the backup id)
//   B restore_serializer getSerializerData       (the node data block)
//   C qxlin_selective_restore_deserializer initRestore   (that block; the
//                                                  paths in the parameters)
//   B restore_serializer restoreDravlinFile      (serves the archive) while
//   C qxlin_selective_restore_deserializer restorePrivate
//   B restore_serializer waitRetoreDravlinFinish
//
// and then the end of both requests, where each node's prototype finishes.
// Each call is printed as "== NODE OPERATOR COMMAND" with its reply, as
// `agent-run pair` prints them; the first reply other than 0 ends the order
// (a call still running is cancelled, both requests end).
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace agent_run {

struct SelectiveRestoreOptions {
    std::string node_c;
    std::string node_b;
    std::string backup;
    std::vector<std::string> paths;
    std::string target;  // an EID carried in the parameters; the container node restores in place
    int timeout_s = 120;
};

// Adds the subcommand to app, its values going to options.
CLI::App* AddSelectiveRestoreCommand(CLI::App& app, SelectiveRestoreOptions& options);

// Exit status: 0 when every call answered 0, 1 when one answered another
// code, 2 for a wrong node address, 3 when a node could not be reached,
// gave no answer or refused the data channel.
int RunSelectiveRestore(const SelectiveRestoreOptions& options, std::ostream& out, std::ostream& err);

}  // namespace agent_run
