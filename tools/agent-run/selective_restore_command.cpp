/*
 * Drives a selective restore between two nodes as a fixed sequence of calls, each one a request
 * sent on a node's session and a reply read back from it. RunSelectiveRestore checks both
 * addresses and hands over to SelectiveRun, whose Run opens the sessions and the data channel,
 * writes the parameters and makes the calls. Call is Start followed by Finish; the two are used
 * apart where one node has to serve while the other works. The calls share status_, which stays 0
 * while the order may go on and becomes the exit status. Once the calls begin, Run leaves through
 * End.
 */
#include "selective_restore_command.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <utility>

#include "node_session.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/records/selective_restore_params.h"
#include "platform/agent/socket_address.h"

namespace agent_run {

namespace {

constexpr char kRestoreSide[] = "restore_serializer";
constexpr char kSelectiveSide[] = "qxlin_selective_restore_deserializer";

// The values index sessions_, pending_ and called_, so they have to stay 0 and 1.
enum Node { kNodeB = 0, kNodeC = 1 };

// One request on each node over their data channel, in the order above.
class SelectiveRun {
  public:
    SelectiveRun(const SelectiveRestoreOptions& options, std::ostream& out, std::ostream& err)
        : options_(options), timeout_(options.timeout_s), out_(out), err_(err) {}

    int Run() {
        std::string why;
        if (!sessions_[kNodeB].Open(options_.node_b, why) || !sessions_[kNodeC].Open(options_.node_c, why)) {
            err_ << "agent-run: " << why << '\n';
            return 3;
        }
        QXL::control::ControlReply refusal;
        if (!OpenDataChannel(sessions_[kNodeB], sessions_[kNodeC], timeout_, channel_, refusal, why)) {
            // An empty why is taken to mean that a node answered with a refusal, so the message is
            // built from its code and text.
            if (why.empty())
                why = "code " + std::to_string(refusal.code) + ": " + refusal.text;
            err_ << "agent-run: no data channel: " << why << '\n';
            return 3;
        }
        out_ << "data channel open\n";

        QXL::QXLMessageTree restore_params;
        restore_params.getIterator().putValue(options_.backup, QXL::recordtags::kParamsBackupId);
        QXL::QXLSelectiveRestoreDeserializerParams selective;
        selective.backupId = options_.backup;
        if (!options_.target.empty())
            static_cast<void>(selective.targetEid.fromString(options_.target));  // checked by the parser
        selective.paths.assign(options_.paths.begin(), options_.paths.end());
        QXL::QXLMessageTree selective_params;
        QXL::QXLTreeIterator cursor = selective_params.getIterator();
        if (QXL::putObj(cursor, selective, 0) != 0) {
            err_ << "agent-run: the parameters could not be written\n";
            return 2;
        }

        QXL::control::ControlReply block;
        // The chain stops at the first step that returns false. Evaluation from left to right lets
        // getSerializerData fill block before initRestore reads block.answer. restoreDravlinFile
        // is only started, because B serves the archive while C unpacks it: waiting for B's answer
        // at that point would keep restorePrivate from being sent. Finish then collects B's answer
        // before the next call, since each node has one slot for a pending call.
        if (!Call(kNodeB, kRestoreSide, "prepareRestore", restore_params, {}) ||
            !Call(kNodeB, kRestoreSide, "getSerializerData", restore_params, {}, &block) ||
            !Call(kNodeC, kSelectiveSide, "initRestore", selective_params, block.answer) ||
            !Start(kNodeB, kRestoreSide, "restoreDravlinFile", restore_params) ||
            !Call(kNodeC, kSelectiveSide, "restorePrivate", selective_params, {}) || !Finish(kNodeB) ||
            !Call(kNodeB, kRestoreSide, "waitRetoreDravlinFinish", restore_params, {})) {
            End();
            return status_;
        }
        End();
        return status_;
    }

  private:
    struct Pending {
        bool waiting = false;
        std::string line;
    };

    // Sends a call and waits for its answer; false once the order is over.
    bool Call(Node node, const char* op, const char* command, const QXL::QXLMessageTree& params,
              const QXL::QXLMessageTree& message, QXL::control::ControlReply* answer = nullptr) {
        return Start(node, op, command, params, message) && Finish(node, answer);
    }

    bool Start(Node node, const char* op, const char* command, const QXL::QXLMessageTree& params,
               const QXL::QXLMessageTree& message = {}) {
        QXL::control::ControlRequest call;
        call.op = op;
        call.command = command;
        call.params = params;
        call.message = message;
        call.channel = channel_;
        std::string why;
        pending_[node].line = std::string(node == kNodeB ? "B " : "C ") + op + " " + command;
        if (!sessions_[node].Send(call, why)) {
            err_ << "agent-run: " << pending_[node].line << ": " << why << '\n';
            status_ = 3;
            return false;
        }
        // Both marks follow a successful send: End cancels just the calls that are waiting and
        // finishes just the nodes that were called.
        pending_[node].waiting = true;
        called_[node] = true;
        return true;
    }

    // Takes the answer the node owes; false once the order is over.
    bool Finish(Node node, QXL::control::ControlReply* answer = nullptr) {
        // With no answer owed, the result is whether the order still stands, and nothing is read
        // from the session.
        if (!pending_[node].waiting)
            return status_ == 0;
        pending_[node].waiting = false;
        QXL::control::ControlReply reply;
        std::string why;
        if (!sessions_[node].Receive(reply, timeout_, why)) {
            err_ << "agent-run: " << pending_[node].line << ": " << why << '\n';
            status_ = 3;
            return false;
        }
        out_ << "== " << pending_[node].line << '\n' << FormatReply(reply);
        out_.flush();
        // A nonzero reply sets 1 only while status_ is 0, so an earlier failure is not replaced by
        // a reply that arrives during End.
        if (reply.code != 0 && status_ == 0)
            status_ = 1;
        if (answer != nullptr)
            *answer = std::move(reply);
        return status_ == 0;
    }

    // The end of both requests, whatever happened: a call still running
    // after a failure is cancelled and answered first; then each node that
    // took a call is sent "finish" for its operator (the container node's
    // prototype lets the container go, the backup node's its transfer), and
    // its request ends, which closes its end of the data channel.
    void End() {
        // Say C's restorePrivate answers 5 while B is still serving: status_ is 1 and B alone is
        // waiting, so B gets the cancel and its answer is read before a finish is sent. After a
        // run without failures neither node is waiting and the loop does nothing.
        for (const Node node : {kNodeB, kNodeC}) {
            if (!pending_[node].waiting)
                continue;
            std::string why;
            if (!sessions_[node].SendCancel(why))
                err_ << "agent-run: the cancel was not sent: " << why << '\n';
            // The result decides nothing any more, but the answer has to be read so that the next
            // reply on this session belongs to the finish.
            static_cast<void>(Finish(node));
        }
        EndRequest(kNodeC, kSelectiveSide);
        EndRequest(kNodeB, kRestoreSide);
        for (const Node node : {kNodeC, kNodeB})
            sessions_[node].Close();
    }

    void EndRequest(Node node, const char* op) {
        // If the very first call could not be sent to B, neither node is marked as called and no
        // finish is sent at all.
        if (!called_[node])
            return;
        QXL::control::ControlRequest end;
        end.kind = QXL::control::ControlRequest::Kind::Finish;
        end.op = op;
        QXL::control::ControlReply reply;
        std::string why;
        const std::string line = std::string(node == kNodeB ? "B " : "C ") + op + " finish";
        if (!sessions_[node].Request(end, reply, timeout_, why)) {
            err_ << "agent-run: " << line << ": " << why << '\n';
            if (status_ == 0)
                status_ = 3;
            return;
        }
        out_ << "== " << line << '\n' << FormatReply(reply);
        out_.flush();
        if (reply.code != 0 && status_ == 0)
            status_ = 1;
    }

    const SelectiveRestoreOptions& options_;
    std::chrono::seconds timeout_;
    std::ostream& out_;
    std::ostream& err_;
    NodeSession sessions_[2];
    Pending pending_[2];
    bool called_[2] = {false, false};
    std::string channel_;
    int status_ = 0;
};

}  // namespace

// The parser writes into options through references, so options must still exist when app parses
// the command line.
CLI::App* AddSelectiveRestoreCommand(CLI::App& app, SelectiveRestoreOptions& options) {
    CLI::App* sub = app.add_subcommand(
        "selective-restore", "restore chosen paths of a backup into its container, in the agent's order");
    sub->add_option("NODE-C", options.node_c, "the container node (connects to the data channel)")->required();
    sub->add_option("NODE-B", options.node_b, "the backup node (listens for the data channel)")->required();
    sub->add_option("--backup", options.backup, "the backup's id: EID/TIME")->required();
    sub->add_option("--path", options.paths, "a path inside the container to restore (repeatable)")
        ->required()
        ->take_all();
    sub->add_option("--target", options.target, "an EID carried in the parameters")
        ->check([](const std::string& text) {
            // For the parser an empty result means accepted and other text is the error message.
            // Run can therefore ignore the result when it converts the same text again.
            QXL::QXLEID eid;
            return eid.fromString(text) ? std::string() : "not an EID: " + text;
        });
    sub->add_option("--timeout", options.timeout_s, "seconds to wait for each answer (120)")
        ->check(CLI::Range(1, 86400));
    return sub;
}

int RunSelectiveRestore(const SelectiveRestoreOptions& options, std::ostream& out, std::ostream& err) {
    // Both addresses are checked before a session is opened, so a mistyped second address ends
    // with 2 without the first node being contacted.
    for (const std::string* node : {&options.node_c, &options.node_b}) {
        QXL::SocketAddress address;
        std::string why;
        if (!QXL::parseSocketAddress(*node, address, why)) {
            err << "agent-run: " << why << '\n';
            return 2;
        }
    }
    return SelectiveRun(options, out, err).Run();
}

}  // namespace agent_run
