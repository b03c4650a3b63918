/*
 * Drives one container backup by sending commands to two nodes and feeding one node's answers into
 * the other's requests. BackupCommand parses the options into a BackupRequest, and RunBackup hands
 * it to a BackupHaul, whose Run builds the parameters, opens both sessions and the data channel,
 * goes through Steps and then finishes both nodes. Send and Take are the two halves of a call,
 * joined by Call except during the transfer, when both nodes work at once. The outcome gathers in
 * status_, which becomes the exit status, while a node marked lost gets no further command or
 * finish.
 */
#include "backup_command.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>
#include <ostream>

#include "cancel_timer.h"
#include "node_session.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/socket_address.h"

namespace agent_run {

namespace {

using QXL::control::ControlReply;
using QXL::control::ControlRequest;

constexpr char kBackupSide[] = "backup_deserializer";
constexpr char kContainerSide[] = "qxlin_backup_serializer";
// Tags of the two values read from prepareBackup's answer; the type goes on to C under the same
// tag.
constexpr int kTagBackupType = 1007;
constexpr int kTagBackupId = 1979;

// A failed command's text and its last-error text, each when there is one.
std::string Why(const ControlReply& reply) {
    // Text "a" with last error "b" gives "a: b"; equal texts are given once, and a missing one
    // leaves no stray colon.
    if (reply.text.empty() || reply.text == reply.last_error)
        return reply.last_error;
    return reply.last_error.empty() ? reply.text : reply.text + ": " + reply.last_error;
}

// The two requests of one backup and what they answered so far.
class BackupHaul {
  public:
    BackupHaul(const BackupRequest& request, std::ostream& out, std::ostream& err)
        : request_(request), out_(out), err_(err) {}

    int Run();

  private:
    struct Node {
        char name;
        NodeSession session;
        QXL::QXLMessageTree params;
        bool started = false;  // a call was sent: the node has a request to finish
        bool lost = false;     // no answer: nothing more is sent to it
    };

    bool BuildParams(std::string& why);
    bool Send(Node& node, const char* op, const std::string& command, QXL::QXLMessageTree message = {});
    // Takes the answer of the call sent last; false when the node answered
    // nothing (the node is then lost) or a code other than 0 (the first
    // such answer is the backup's failure).
    bool Take(Node& node, const char* op, const std::string& command, ControlReply& reply);
    // When the send fails, nothing is waited for and reply stays as it was.
    bool Call(Node& node, const char* op, const std::string& command, ControlReply& reply,
              QXL::QXLMessageTree message = {}) {
        return Send(node, op, command, std::move(message)) && Take(node, op, command, reply);
    }
    void Finish(Node& node, const char* op);
    void SaveBlock(const std::string& name, const QXL::QXLMessageTree& block);
    int Steps();

    // Held by reference, so the request and both streams must outlive the haul.
    const BackupRequest& request_;
    std::ostream& out_;
    std::ostream& err_;
    Node b_{'B', {}, {}, false, false};
    Node c_{'C', {}, {}, false, false};
    // Empty until OpenDataChannel fills it in; Send copies it into each call.
    std::string channel_;
    // Set only after the last command has succeeded, so it is empty in a run that failed in Steps.
    std::string stored_id_;
    // 0 while nothing has failed, 1 once a command was refused or cancelled, 3 once a node was
    // lost. Losing a node in Send or Take replaces a 1 with 3, while Finish changes only a 0.
    int status_ = 0;
};

// Fills the parameter trees of both nodes from the request. One options record is shared by both
// sides, so they cannot be given different settings. It needs no connection, so a bad EID is told
// before either node is contacted.
bool BackupHaul::BuildParams(std::string& why) {
    auto options = std::make_shared<QXL::QXLBackupOptions>();
    options->stuff.incrementalType = request_.type;
    options->stuff.maxChainAge = request_.max_age_days;
    options->stuff.maxChainBackups = request_.max_chain;
    options->stuff.keepFullBackups = request_.keep;
    options->flags = request_.flags;
    options->replaceOldest = request_.replace_oldest;
    options->renewId = request_.renew;
    if (!request_.custom_storage.empty()) {
        QXL::QXLDSLocation location;
        location.type = 0;  // a storage of the backup node, by its configured name
        location.path = request_.custom_storage;
        options->customStorage.set(location);
    }
    QXL::QXLBackupDeserializerParams backup_side;
    QXL::QXLBackupSerializerParams container_side;
    if (!backup_side.envEid.fromString(request_.container) || !container_side.eid.fromString(request_.container)) {
        why = "--container " + request_.container + ": not a container's EID";
        return false;
    }
    backup_side.options = options;
    container_side.options = options;
    QXL::QXLTreeIterator b_cursor = b_.params.getIterator();
    QXL::QXLTreeIterator c_cursor = c_.params.getIterator();
    if (QXL::putObj(b_cursor, backup_side, 0) != 0 || QXL::putObj(c_cursor, container_side, 0) != 0) {
        why = "the parameter records could not be written";
        return false;
    }
    return true;
}

// Sends one call without waiting for its answer; each successful Send has to be paired with a Take
// on the same node before the next call there, or answers would be matched to the wrong command.
bool BackupHaul::Send(Node& node, const char* op, const std::string& command, QXL::QXLMessageTree message) {
    if (node.lost)
        return false;
    ControlRequest call;
    call.op = op;
    call.command = command;
    // Copied, not moved, because the same parameters go with each call to this node.
    call.params = node.params;
    call.message = std::move(message);
    call.channel = channel_;
    std::string why;
    node.started = true;
    if (!node.session.Send(call, why)) {
        err_ << "agent-run: " << node.name << " " << op << " " << command << ": " << why << '\n';
        node.lost = true;
        status_ = 3;
        return false;
    }
    return true;
}

bool BackupHaul::Take(Node& node, const char* op, const std::string& command, ControlReply& reply) {
    std::string why;
    if (!node.session.Receive(reply, request_.timeout, why)) {
        err_ << "agent-run: " << node.name << " " << op << " " << command << ": " << why << '\n';
        node.lost = true;
        status_ = 3;
        return false;
    }
    out_ << "== " << node.name << " " << op << " " << command << "\ncode: " << reply.code << '\n';
    // A long command repeats its text with each step: each text once in a row.
    const std::string* last = nullptr;
    // Only neighbours are compared, so "a", "a", "b", "a" prints a, b, a. The pointer stays valid
    // because reply.progress is not changed in the loop.
    for (const std::string& progress : reply.progress) {
        if (last == nullptr || *last != progress)
            out_ << "progress: " << progress << '\n';
        last = &progress;
    }
    out_.flush();
    if (reply.code == 0)
        return true;
    // Only the first failure is reported here: a later refusal still returns false but keeps the
    // status and the first message.
    if (status_ == 0) {
        status_ = 1;
        // A cancel is no failure of the backup: say which it was.
        const char* ended = reply.code == QXL::kErrorCancelled ? "cancelled" : "failed";
        err_ << "agent-run: backup " << ended << " at " << node.name << " " << op << " " << command << ": code "
             << reply.code << ": " << Why(reply) << '\n';
    }
    return false;
}

// Ends the request on a node that was sent at least one call and still answers; for any other node
// it does nothing, so Run can call it whatever happened before. A failure here counts as the
// backup's failure only if there was none earlier.
void BackupHaul::Finish(Node& node, const char* op) {
    if (!node.started || node.lost)
        return;
    ControlRequest end;
    end.kind = ControlRequest::Kind::Finish;
    end.op = op;
    ControlReply reply;
    std::string why;
    if (!node.session.Request(end, reply, request_.timeout, why)) {
        err_ << "agent-run: " << node.name << " " << op << " finish: " << why << '\n';
        node.lost = true;
        if (status_ == 0)
            status_ = 3;
        return;
    }
    out_ << "== " << node.name << " " << op << " finish\ncode: " << reply.code << '\n';
    if (reply.code != 0 && status_ == 0) {
        status_ = 1;
        err_ << "agent-run: backup failed at " << node.name << " " << op << " finish: code " << reply.code
             << ": " << Why(reply) << '\n';
    }
}

void BackupHaul::SaveBlock(const std::string& name, const QXL::QXLMessageTree& block) {
    if (request_.save_blocks.empty())
        return;
    const std::string path = request_.save_blocks + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A folder that does not exist also ends in the warning below, since a stream that failed to
    // open stays failed when written to. The backup goes on and its status is unchanged.
    file << block.dump();
    if (!file)
        err_ << "agent-run: " << path << ": cannot be written\n";
}

// The commands of both requests up to (not including) finish; the first
// failure ends them. The status.
int BackupHaul::Steps() {
    ControlReply prepared;
    if (!Call(b_, kBackupSide, "prepareBackup", prepared))
        return status_;
    int type = 0;
    std::string id;
    auto answer = prepared.answer.getIterator();
    // An answer with code 0 is still a failure without a type and a non-empty id, as later steps
    // need both. B has a request open by now, which Run finishes.
    if (answer.getValue(type, kTagBackupType) != 0 || answer.getValue(id, kTagBackupId) != 0 || id.empty()) {
        err_ << "agent-run: backup failed at B " << kBackupSide << " prepareBackup: no type or id answered\n";
        return status_ = 1;
    }
    out_ << "backup id: " << id << "\nbackup type: " << type << '\n';

    ControlReply reply;
    if (!Call(c_, kContainerSide, "checkParameters", reply))
        return status_;
    QXL::QXLMessageTree typed;
    typed.getIterator().putValue(type, kTagBackupType);
    if (!Call(c_, kContainerSide, "setBackupType", reply, std::move(typed)))
        return status_;

    // B serves the archive's files while C writes it: both at once.
    if (!Send(b_, kBackupSide, "storeDravlinFile") || !Send(c_, kContainerSide, "backupPrivate"))
        return status_;
    CancelTimer cancel(err_);
    // A negative delay starts no thread, and both Stop calls below then do nothing. Otherwise the
    // timer is the only writer on C's session until Stop, so C may only be read from here on.
    cancel.Arm(c_.session, std::chrono::milliseconds(request_.cancel_after_ms));
    ControlReply served;
    // B's answer is waited for first, because a B that stops serving would leave C blocked on the
    // channel and its answer would not come.
    if (!Take(b_, kBackupSide, "storeDravlinFile", served)) {
        // The timer has to be joined before SendCancel writes on the same session. Its own pending
        // cancel is dropped, as one is sent just below.
        cancel.Stop(false);
        // Nobody serves C's archive: its backup is cancelled, and the end of
        // B's request closes B's end of the channel, which C's writes wait on.
        std::string why;
        if (!c_.session.SendCancel(why))
            err_ << "agent-run: the cancel was not sent: " << why << '\n';
        Finish(b_, kBackupSide);
        b_.session.Close();
        // B is already finished and its session closed; marking it lost makes Run's later Finish
        // skip it.
        b_.lost = true;
        ControlReply ignored;
        // C's answer is still read, so that the finish Run sends next does not receive
        // backupPrivate's answer as its own. The status stays the one B's failure set, unless C
        // answers nothing, which makes it 3.
        Take(c_, kContainerSide, "backupPrivate", ignored);
        return status_;
    }
    const bool written = Take(c_, kContainerSide, "backupPrivate", reply);
    // Stop comes before the test of written, and before any other call to C, so that two threads
    // do not write on its session. With a delay of 60000 ms and a transfer of 5 s, the cancel goes
    // out here, after 5 s.
    if (cancel.Stop(true))
        out_ << "cancel sent to C\n";
    if (!written)
        return status_;
    if (!Call(b_, kBackupSide, "waitStoreDravlinFinish", reply))
        return status_;

    ControlReply data;
    if (!Call(c_, kContainerSide, "getQXBackupData", data))
        return status_;
    // Saved before the next call, which moves the tree out of data.
    SaveBlock("data-block.txt", data.answer);
    if (!Call(b_, kBackupSide, "putSerializerData", reply, std::move(data.answer)))
        return status_;
    ControlReply metadata;
    if (!Call(c_, kContainerSide, "getMetadata", metadata))
        return status_;
    SaveBlock("metadata.txt", metadata.answer);
    if (!Call(b_, kBackupSide, "putMetadata", reply, std::move(metadata.answer)))
        return status_;
    if (!Call(b_, kBackupSide, "fillBackupInfo", reply) || !Call(b_, kBackupSide, "cleanupOldBackups", reply))
        return status_;
    stored_id_ = id;
    return 0;
}

int BackupHaul::Run() {
    std::string why;
    if (!BuildParams(why)) {
        err_ << "agent-run: " << why << '\n';
        return 2;
    }
    // Returning here needs no finish, as no call has been sent to either node yet.
    if (!b_.session.Open(request_.node_b, why) || !c_.session.Open(request_.node_c, why)) {
        err_ << "agent-run: " << why << '\n';
        return 3;
    }
    ControlReply refusal;
    if (!OpenDataChannel(b_.session, c_.session, request_.timeout, channel_, refusal, why)) {
        // An empty why means the text has to come from a node's refusal, so its code and text are
        // used.
        if (why.empty())
            why = "code " + std::to_string(refusal.code) + ": " + refusal.text;
        err_ << "agent-run: no data channel: " << why << '\n';
        return 3;
    }
    // The returned status is also in status_, which the two finishes below can still turn from 0
    // into a failure.
    Steps();
    // The container node first: it lets the container go; then the backup
    // node, which rolls back a backup whose transfer started and was not
    // filled.
    Finish(c_, kContainerSide);
    Finish(b_, kBackupSide);
    // Tested after both finishes, so no id is printed as stored when either node failed to finish.
    if (status_ == 0)
        out_ << "backup: " << stored_id_ << '\n';
    return status_;
}

}  // namespace

// The words are matched exactly, so "Full" is refused; type is left untouched for an unknown word.
bool BackupTypeOf(const std::string& word, int& type) {
    if (word == "full")
        type = 0;
    else if (word == "incremental")
        type = 1;
    else if (word == "differential")
        type = 2;
    else
        return false;
    return true;
}

int RunBackup(const BackupRequest& request, std::ostream& out, std::ostream& err) {
    BackupHaul haul(request, out, err);
    return haul.Run();
}

// The options are bound to this object's members and written when the application parses, so the
// object must stay alive and in place until then.
BackupCommand::BackupCommand(CLI::App& app) {
    command_ = app.add_subcommand("backup", "back a container up from node C to node B");
    command_->add_option("NODE-C", request_.node_c, "the container node")->required();
    command_->add_option("NODE-B", request_.node_b, "the backup node")->required();
    command_->add_option("--container", request_.container, "the container's EID")->required();
    command_->add_option("--type", type_, "full, incremental or differential (full)");
    command_->add_option("--save-blocks", request_.save_blocks,
                         "keep the blocks the container node answered in this folder");
    command_->add_option("--keep", request_.keep, "full backups to keep (none removed for the count)");
    command_->add_flag("--replace-oldest", request_.replace_oldest, "remove the oldest full backup besides the base");
    command_->add_option("--renew", request_.renew, "a full backup this one replaces");
    command_->add_option("--max-age", request_.max_age_days, "days after which a chain takes no increment (0: any age)")
        ->check(CLI::Range(0, 1000000));
    command_->add_option("--max-chain", request_.max_chain, "backups a chain holds at most (below 1: any number)");
    command_->add_option("--flags", request_.flags, "the options' flag word (bit 0: clean-up failures pass)");
    command_->add_option("--custom-storage", request_.custom_storage,
                         "a storage the backup node has configured (--storage NAME=DIR)");
    // The range starts at 0, so the default of -1, no cancel, remains only when the option is left
    // out.
    command_->add_option("--cancel-after", request_.cancel_after_ms,
                         "cancel the container node's backup MS milliseconds into the transfer "
                         "(or at its end, if sooner)")
        ->check(CLI::Range(0, 3600000));
    command_->add_option("--timeout", timeout_s_, "seconds to wait for each answer (120)")->check(CLI::Range(1, 86400));
}

bool BackupCommand::parsed() const {
    return command_->parsed();
}

int BackupCommand::Run(std::ostream& out, std::ostream& err) {
    QXL::SocketAddress address;
    std::string why;
    // Both addresses are checked before anything is opened, so a wrong one exits with 2 and not as
    // an unreachable node. The parsed result is dropped; the sessions are opened from the text.
    for (const std::string* node : {&request_.node_c, &request_.node_b}) {
        if (!QXL::parseSocketAddress(*node, address, why)) {
            err << "agent-run: " << why << '\n';
            return 2;
        }
    }
    if (!BackupTypeOf(type_, request_.type)) {
        err << "agent-run: --type " << type_ << ": full, incremental or differential\n";
        return 2;
    }
    request_.timeout = std::chrono::seconds(timeout_s_);
    return RunBackup(request_, out, err);
}

}  // namespace agent_run
