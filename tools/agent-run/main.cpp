// agent-run: stands in for the agent's haul control. It sends operator
// commands to a node's control connection (a node tool started with
// --control) and prints what the node answers.
//
//   agent-run operators NODE
//   agent-run call NODE OPERATOR COMMAND [--params FILE] [TAG=VALUE]...
//                  [--raw FRAME-FILE] [--cancel-after MS] [--channel ID] [--timeout S]
//   agent-run pair NODE-B NODE-C SCRIPT [--timeout S]
//   agent-run backup NODE-C NODE-B --container EID [--type full|incremental|differential]
//                    [--save-blocks DIR] [--keep N] [--replace-oldest] [--renew ID]
//                    [--max-age D] [--max-chain N] [--flags N] [--custom-storage NAME]
//                    [--cancel-after MS] [--timeout S]
//   agent-run selective-restore NODE-C NODE-B --backup ID --path P [--path P]...
//                  [--target EID] [--timeout S]
//   agent-run restore NODE-C NODE-B --backup ID [--target EID] [--force] [--timeout S]
//                     [--cancel-after MS]
//
// NODE is unix:PATH or tcp:127.0.0.1:PORT. The parameter record comes from
// FILE, one TAG=VALUE a line; each TAG=VALUE argument is a value of the
// request message (request_values.h has the forms). --raw sends the bytes of
// FRAME-FILE as they stand instead of the request (to try a node with bad
// input). --cancel-after sends a cancel on the same connection after MS
// milliseconds. pair runs a script of calls on two nodes over one data
// channel between them (pair_script.h has its form). backup runs one
// container backup between the two nodes (backup_command.h). restore drives a whole
// container restore over both nodes (restore_command.h).
//
// Prints "code: N", "text: T", "last-error: T", each "progress: T" and the
// answer tree (or the operator names). Exit status: 0 when the node answered
// code 0, 1 for any other code, 2 for a wrong command line, 3 when the node
// could not be reached or answered nothing.
#include <CLI/CLI.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "backup_command.h"
#include "node_session.h"
#include "pair_script.h"
#include "restore_command.h"
#include "platform/agent/control/control_codec.h"
#include "platform/agent/socket_address.h"
#include "request_values.h"
#include "selective_restore_command.h"

namespace {

int Fail(const std::string& why) {
    std::cerr << "agent-run: " << why << '\n';
    return 3;
}

bool ReadFile(const std::string& path, std::string& out, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Sends operator commands to a node's control connection, as the agent's haul "
                 "control does, and prints the answers.",
                 "agent-run"};
    app.require_subcommand(1);
    std::string node, node_c, op, command, params_file, raw_file, script_file;
    std::vector<std::string> values;
    int cancel_after_ms = -1;
    int timeout_s = 120;
    CLI::App* operators = app.add_subcommand("operators", "list the operators the node knows");
    operators->add_option("NODE", node, "unix:PATH or tcp:127.0.0.1:PORT")->required();
    CLI::App* call = app.add_subcommand("call", "send one command and print the answer");
    call->add_option("NODE", node, "unix:PATH or tcp:127.0.0.1:PORT")->required();
    call->add_option("OPERATOR", op, "the operator's name")->required();
    call->add_option("COMMAND", command, "the command's name")->required();
    call->add_option("VALUES", values, "TAG=VALUE values of the request message");
    call->add_option("--params", params_file, "the parameter record: one TAG=VALUE a line");
    call->add_option("--raw", raw_file, "send this file's bytes instead of the request");
    call->add_option("--cancel-after", cancel_after_ms, "cancel the call after MS milliseconds")
        ->check(CLI::Range(0, 3600000));
    std::string channel;
    call->add_option("--channel", channel,
                     "name this data channel in the call (it is closed when the call's "
                     "connection ends; pair keeps one for many calls)");
    CLI::App* pair = app.add_subcommand(
        "pair", "run a script of calls on two nodes over one data channel between them");
    pair->add_option("NODE-B", node, "the node that listens for the data channel")->required();
    pair->add_option("NODE-C", node_c, "the node that connects to it")->required();
    pair->add_option("SCRIPT", script_file,
                     "one call a line: [&] B|C OPERATOR COMMAND [TAG=VALUE]... [param:TAG=VALUE]...")
        ->required();
    agent_run::BackupCommand backup(app);
    agent_run::SelectiveRestoreOptions selective_options;
    CLI::App* selective = agent_run::AddSelectiveRestoreCommand(app, selective_options);
    agent_run::RestoreCommand restore(app);
    for (CLI::App* sub : {operators, call, pair})
        sub->add_option("--timeout", timeout_s, "seconds to wait for each answer (120)")
            ->check(CLI::Range(1, 86400));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 2;
    }

    if (selective->parsed())
        return agent_run::RunSelectiveRestore(selective_options, std::cout, std::cerr);
    if (restore.parsed())
        return restore.Run(std::cout, std::cerr);
    if (backup.parsed())
        return backup.Run(std::cout, std::cerr);

    QXL::SocketAddress address;
    std::string why;
    for (const std::string* text : {&node, &node_c}) {
        if (!text->empty() && !QXL::parseSocketAddress(*text, address, why)) {
            std::cerr << "agent-run: " << why << '\n';
            return 2;
        }
    }
    const std::chrono::seconds timeout(timeout_s);
    if (pair->parsed()) {
        std::string script;
        if (!ReadFile(script_file, script, why))
            return Fail(why);
        std::vector<agent_run::PairStep> steps;
        if (!agent_run::ParsePairScript(script, steps, why)) {
            std::cerr << "agent-run: " << script_file << ": " << why << '\n';
            return 2;
        }
        return agent_run::RunPairScript(node, node_c, steps, timeout, std::cout, std::cerr);
    }

    QXL::control::ControlRequest request;
    std::string raw;
    if (operators->parsed()) {
        request.kind = QXL::control::ControlRequest::Kind::Operators;
    } else if (!raw_file.empty()) {
        if (!ReadFile(raw_file, raw, why))
            return Fail(why);
    } else {
        request.op = op;
        request.command = command;
        request.channel = channel;
        std::string params_text;
        if (!params_file.empty() && !ReadFile(params_file, params_text, why))
            return Fail(why);
        std::istringstream lines(params_text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && !agent_run::AddValue(request.params, line, why)) {
                std::cerr << "agent-run: " << params_file << ": " << why << '\n';
                return 2;
            }
        }
        for (const std::string& value : values) {
            if (!agent_run::AddValue(request.message, value, why)) {
                std::cerr << "agent-run: " << why << '\n';
                return 2;
            }
        }
    }

    agent_run::NodeSession session;
    if (!session.Open(node, why))
        return Fail(why);
    const bool sent = raw.empty() ? session.Send(request, why) : session.SendRaw(raw, why);
    if (!sent)
        return Fail(why);
    std::thread canceller;
    if (cancel_after_ms >= 0) {
        canceller = std::thread([&session, cancel_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
            std::string ignored;
            if (!session.SendCancel(ignored))
                std::cerr << "agent-run: the cancel was not sent: " << ignored << '\n';
        });
    }
    QXL::control::ControlReply reply;
    const bool answered = session.Receive(reply, timeout, why);
    if (canceller.joinable())
        canceller.join();
    session.Close();
    if (!answered)
        return Fail(why);

    std::cout << agent_run::FormatReply(reply);
    std::cout.flush();
    return reply.code == 0 ? 0 : 1;
}
