#include "restore_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <ostream>

#include "cancel_timer.h"
#include "node_session.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/restore_deserializer_params.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/socket_address.h"

namespace agent_run {

// A named namespace: the tool is built as one unit with its other commands.
namespace restore_haul {

constexpr char kBackupSide[] = "restore_serializer";
constexpr char kContainerSide[] = "qxlin_restore_deserializer";
// The blocks travel under this id; the metadata under this name in C's
// initRestore.
constexpr int kBlockId = 1307;
constexpr char kMetadataKey[] = "metadata";
constexpr char kFinish[] = "finish";

enum Node { kNodeB = 0, kNodeC = 1 };

// The two requests of one restore and what went wrong first.
class Haul {
  public:
    Haul(std::chrono::seconds timeout, std::ostream& out, std::ostream& err)
        : timeout_(timeout), out_(out), err_(err) {}

    NodeSession& session(Node node) { return sessions_[node]; }
    void set_channel(std::string id) { channel_ = std::move(id); }
    void set_params(Node node, QXL::QXLMessageTree params) { params_[node] = std::move(params); }

    // Sends a call without waiting; false (status 3) when it could not go.
    // "finish" is the request's end for the node's operator (no command).
    bool Send(Node node, const char* command, QXL::QXLMessageTree message = {}) {
        QXL::control::ControlRequest call;
        call.op = node == kNodeB ? kBackupSide : kContainerSide;
        if (std::string(command) == kFinish) {
            call.kind = QXL::control::ControlRequest::Kind::Finish;
        } else {
            call.command = command;
            call.params = params_[node];
            call.message = std::move(message);
            call.channel = channel_;
        }
        std::string why;
        if (!sessions_[node].Send(call, why)) {
            Broken(node, command, why);
            return false;
        }
        pending_[node] = command;
        return true;
    }
    // Takes the reply of the node's pending call and prints it; false when
    // there was none or its code is not 0 (the first such is the outcome).
    bool Receive(Node node, QXL::control::ControlReply& reply, bool counts = true) {
        const std::string command = pending_[node];
        pending_[node].clear();
        std::string why;
        if (!sessions_[node].Receive(reply, timeout_, why)) {
            Broken(node, command.c_str(), why);
            return false;
        }
        out_ << "== " << Name(node) << " " << (node == kNodeB ? kBackupSide : kContainerSide) << " " << command
             << '\n'
             << FormatReply(reply);
        out_.flush();
        if (reply.code != 0 && !counts) {
            err_ << "agent-run: " << Name(node) << " " << command << " answered code " << reply.code << '\n';
        } else if (reply.code != 0 && status_ == 0) {
            err_ << "agent-run: restore failed: " << Name(node) << " " << command << ": code " << reply.code;
            if (!reply.text.empty())
                err_ << ": " << reply.text;
            if (!reply.last_error.empty())
                err_ << ": " << reply.last_error;
            err_ << '\n';
            status_ = 1;
        }
        return reply.code == 0;
    }
    bool Call(Node node, const char* command, QXL::control::ControlReply& reply, QXL::QXLMessageTree message = {}) {
        return Send(node, command, std::move(message)) && Receive(node, reply);
    }
    bool Pending(Node node) const { return !pending_[node].empty(); }
    void Cancel(Node node) {
        std::string why;
        if (!sessions_[node].SendCancel(why))
            err_ << "agent-run: the cancel was not sent: " << why << '\n';
    }
    int status() const { return status_; }

  private:
    static char Name(Node node) { return node == kNodeB ? 'B' : 'C'; }
    void Broken(Node node, const char* command, const std::string& why) {
        err_ << "agent-run: " << Name(node) << " " << command << ": " << why << '\n';
        if (status_ == 0 || status_ == 1)
            status_ = 3;
    }

    std::chrono::seconds timeout_;
    std::ostream& out_;
    std::ostream& err_;
    NodeSession sessions_[2];
    QXL::QXLMessageTree params_[2];
    std::string pending_[2];
    std::string channel_;
    int status_ = 0;
};

// The block under 1307 of a reply's answer; false when it has none.
bool AnswerBlock(QXL::control::ControlReply& reply, QXL::QXLAnyData& block) {
    QXL::QXLTreeIterator cursor = reply.answer.getIterator();
    return QXL::getObj(cursor, block, 0) == 0;
}

// The commands up to finalizeRestore; false at the first failure.
// cancel_after: see --cancel-after (negative: none).
bool Restore(Haul& haul, std::chrono::milliseconds cancel_after, std::ostream& out, std::ostream& err) {
    QXL::control::ControlReply reply;
    if (!haul.Call(kNodeB, "prepareRestore", reply))
        return false;
    QXL::QXLAnyData data(kBlockId);
    QXL::QXLAnyData metadata(kBlockId);
    if (!haul.Call(kNodeB, "getSerializerData", reply) || !AnswerBlock(reply, data))
        return false;
    if (!haul.Call(kNodeB, "getMetadata", reply) || !AnswerBlock(reply, metadata))
        return false;
    QXL::QXLMessageTree blocks;
    QXL::QXLTreeIterator cursor = blocks.getIterator();
    if (QXL::putObj(cursor, data, 0) != 0 || QXL::putObj(cursor, metadata, kMetadataKey) != 0)
        return false;
    if (!haul.Call(kNodeC, "initRestore", reply, std::move(blocks)))
        return false;

    // The backup node serves the archive while the container node unpacks
    // it. Should the serving not start, the unpacking is cancelled (it would
    // wait for an archive that never comes).
    if (!haul.Send(kNodeB, "restoreDravlinFile"))
        return false;
    if (!haul.Send(kNodeC, "restorePrivate")) {
        static_cast<void>(haul.Receive(kNodeB, reply));
        return false;
    }
    // From here until C answers, this thread only reads C's session: the
    // timer may write the cancel on it.
    CancelTimer cancel(err);
    cancel.Arm(haul.session(kNodeC), cancel_after);
    QXL::control::ControlReply unpacked;
    if (!haul.Receive(kNodeB, reply)) {
        cancel.Stop(false);
        haul.Cancel(kNodeC);
    }
    const bool unpacked_ok = haul.Receive(kNodeC, unpacked);
    if (cancel.Stop(true))
        out << "cancel sent to C\n";
    if (!unpacked_ok || haul.status() != 0)
        return false;
    if (!haul.Call(kNodeB, "waitRetoreDravlinFinish", reply))
        return false;
    return haul.Call(kNodeC, "finalizeRestore", reply);
}

}  // namespace restore_haul

RestoreCommand::RestoreCommand(CLI::App& app) {
    command_ = app.add_subcommand("restore",
                                  "restore a whole container from a backup: the agent's haul order over "
                                  "both nodes, then finish on both");
    command_->add_option("NODE-C", node_c_, "the container node (connects to the data channel)")->required();
    command_->add_option("NODE-B", node_b_, "the backup node (listens for the data channel)")->required();
    command_->add_option("--backup", backup_, "the backup's id (EID/TIME)")->required();
    command_->add_option("--target", target_, "the EID of the container to restore into (default: the backed-up one)");
    command_->add_flag("--force", force_, "restore over conflicts (a held number or name, failed checks)");
    command_->add_option("--timeout", timeout_s_, "seconds to wait for each answer (120)")->check(CLI::Range(1, 86400));
    command_->add_option("--cancel-after", cancel_after_ms_,
                         "cancel the container node's restore MS milliseconds into the unpacking "
                         "(or at its end, if sooner)")
        ->check(CLI::Range(0, 3600000));
}

bool RestoreCommand::parsed() const {
    return command_->parsed();
}

int RestoreCommand::Run(std::ostream& out, std::ostream& err) const {
    using namespace restore_haul;
    QXL::SocketAddress address;
    std::string why;
    for (const std::string* node : {&node_c_, &node_b_}) {
        if (!QXL::parseSocketAddress(*node, address, why)) {
            err << "agent-run: " << why << '\n';
            return 2;
        }
    }
    QXL::QXLRestoreDeserializerParams container;
    container.backupId = backup_;
    if (!target_.empty() && !container.targetEid.fromString(target_)) {
        err << "agent-run: --target: not an EID: " << target_ << '\n';
        return 2;
    }
    container.options = std::make_shared<QXL::QXLRestoreOptions>();
    container.options->force = force_;
    QXL::QXLRestoreSerializerParams backup;
    backup.backupId.set(backup_);
    QXL::QXLMessageTree params[2];
    QXL::QXLTreeIterator b = params[kNodeB].getIterator();
    QXL::QXLTreeIterator c = params[kNodeC].getIterator();
    if (QXL::QXLRestoreSerializerParams::Writer().write(b, backup) != 0 ||
        QXL::QXLRestoreDeserializerParams::Writer().write(c, container) != 0) {
        err << "agent-run: the parameter records could not be written\n";
        return 3;
    }

    Haul haul(std::chrono::seconds(timeout_s_), out, err);
    haul.set_params(kNodeB, std::move(params[kNodeB]));
    haul.set_params(kNodeC, std::move(params[kNodeC]));
    if (!haul.session(kNodeB).Open(node_b_, why) || !haul.session(kNodeC).Open(node_c_, why)) {
        err << "agent-run: " << why << '\n';
        return 3;
    }
    std::string channel;
    QXL::control::ControlReply refusal;
    if (!OpenDataChannel(haul.session(kNodeB), haul.session(kNodeC), std::chrono::seconds(timeout_s_), channel,
                         refusal, why)) {
        if (why.empty())
            why = "code " + std::to_string(refusal.code) + ": " + refusal.text;
        err << "agent-run: no data channel: " << why << '\n';
        return 3;
    }
    haul.set_channel(channel);
    out << "data channel open\n";

    const bool restored = Restore(haul, std::chrono::milliseconds(cancel_after_ms_), out, err);
    // finish always ends both requests, after whatever each still runs; its
    // answer does not change the outcome (a state that could not be brought
    // back is in its progress).
    QXL::control::ControlReply reply;
    for (Node node : {kNodeC, kNodeB}) {
        if (haul.Pending(node))
            static_cast<void>(haul.Receive(node, reply));
        if (haul.Send(node, kFinish))
            static_cast<void>(haul.Receive(node, reply, false));
    }
    if (restored && haul.status() == 0)
        out << "restored\n";
    return haul.status() != 0 ? haul.status() : (restored ? 0 : 1);
}

}  // namespace agent_run
