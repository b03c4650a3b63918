// agent-run backup: one container backup between the container node (C) and
// the backup node (B), driven as the agent's haul control drives it
// (docs/agent-haul-order.md): one request on each node, one data channel
// between them, the commands in the agent's order, and each node's finish
// at the end whatever happened before, so that a failed backup is rolled
// back while both nodes run.
//
// The answers feed the next requests: B's type (1007) goes to C's
// setBackupType, C's blocks go to B's putSerializerData and putMetadata.
// The container is named by its EID, as the agent names it to both sides.
//
//   agent-run backup NODE-C NODE-B --container EID [--type full|incremental|differential]
//                    [--save-blocks DIR] [--keep N] [--replace-oldest] [--renew ID]
//                    [--max-age D] [--max-chain N] [--flags N] [--custom-storage NAME]
//                    [--cancel-after MS] [--timeout S]
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace agent_run {

struct BackupRequest {
    std::string node_c;
    std::string node_b;
    std::string container;       // the container's EID
    int type = 0;                // 0 full, 1 incremental, 2 differential
    std::string save_blocks;     // a folder for the answered blocks; empty: none
    // The backup node's options.
    int keep = -1;               // full backups to keep; negative: none removed for the count
    bool replace_oldest = false;
    std::string renew;           // a full backup to replace
    int max_age_days = 0;        // 0: the chain's age is not tested
    int max_chain = 0;           // below 1: the chain's length is not tested
    int flags = 0;               // bit 0: a failed clean-up is no failure
    std::string custom_storage;  // a storage the backup node has configured; empty: its default
    std::chrono::seconds timeout{120};
    // Negative: no cancel. Otherwise the container node's backup is cancelled
    // this many milliseconds into the transfer, or at its end if it ends
    // sooner, so that the run always leaves a cancelled backup to roll back.
    int cancel_after_ms = -1;
};

// The backup type of a --type word (full, incremental, differential); false
// for any other word.
bool BackupTypeOf(const std::string& word, int& type);

// Runs the backup; prints each command and its outcome to out, the new
// backup's id as "backup: ID" once it is stored, and the failing command
// with its code and text to err ("backup cancelled at" when it answered
// 311, the request's cancel). Exit status: 0 when the backup is stored, 1
// when a command failed or was cancelled (the nodes rolled it back), 3 when a node could
// not be reached, answered nothing or refused the data channel.
int RunBackup(const BackupRequest& request, std::ostream& out, std::ostream& err);

// The subcommand: its options, checked (a wrong address or type: exit 2),
// then RunBackup.
class BackupCommand {
  public:
    // Adds the subcommand to the application.
    explicit BackupCommand(CLI::App& app);
    bool parsed() const;
    int Run(std::ostream& out, std::ostream& err);

  private:
    CLI::App* command_ = nullptr;
    BackupRequest request_;
    std::string type_ = "full";
    int timeout_s_ = 120;
};

}  // namespace agent_run
