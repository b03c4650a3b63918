// agent-run restore: a whole container restore driven as the agent's haul
// control drives it, over one control request on each node and one data
// channel between them (docs/agent-haul-order.md, "Restore"):
//
//   agent-run restore NODE-C NODE-B --backup ID [--target EID] [--force]
//                     [--timeout S] [--cancel-after MS]
//
// B prepareRestore, getSerializerData and getMetadata; C initRestore with
// B's two blocks; B restoreDravlinFile while C restorePrivate; B
// waitRetoreDravlinFinish; C finalizeRestore; then finish on both nodes,
// always, also after a failure, so that the container node brings the
// container back to its former state and lets it go.
//
// --cancel-after cancels C's request MS milliseconds into the unpacking, or
// when the unpacking ends if that comes sooner: a run always leaves a
// cancelled restore behind for the container node to undo.
//
// Prints each call ("== B|C OPERATOR COMMAND") and its reply. Exit status:
// 0 when the restore succeeded, 1 when a command answered another code (its
// node, command, code and texts on the error stream), 2 for a wrong command
// line, 3 when a node could not be reached, gave no answer or refused the
// data channel.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace agent_run {

class RestoreCommand {
  public:
    // Adds the subcommand to the application.
    explicit RestoreCommand(CLI::App& app);
    bool parsed() const;
    int Run(std::ostream& out, std::ostream& err) const;

  private:
    CLI::App* command_ = nullptr;
    std::string node_c_;
    std::string node_b_;
    std::string backup_;
    std::string target_;
    bool force_ = false;
    int timeout_s_ = 120;
    int cancel_after_ms_ = -1;  // negative: no cancel
};

}  // namespace agent_run
