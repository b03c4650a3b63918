// node-channel-shell: the container node's end of one request, by hand. It
// connects to a backup node (agent-backup-node), sends the request header
// (container, backup id, bases in chain order, backup or restore), and then
// runs one node file channel command per line of standard input, printing
// each reply's values and decoded error (tools/node-channel-shell/
// shell_commands.h). At the end of the input it closes the connection; only
// "finish" ends the request in success.
//
// Exit status: 0 when the input was run (answers may carry errors); 1 when
// the backup node refused the request or could not be reached; 2 for a wrong
// command line.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "shell_commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Runs node file channel commands from standard input against a backup node.",
                 "node-channel-shell"};
    std::string address;
    QXL::RequestHeader header;
    int debug_level = 0;
    app.add_option("ADDR", address, "unix:PATH or tcp:127.0.0.1:PORT")->required();
    app.add_option("--container", header.container, "the container")->required();
    app.add_option("--backup", header.backup_id, "the backup id")->required();
    app.add_option("--base", header.bases, "a base backup id, oldest first (repeatable)");
    app.add_flag("--restore", header.restore, "a restore (read-only) instead of a backup");
    app.add_option("--debug-level", debug_level, "the agent's log level, 0 to 5 (0)")
        ->check(CLI::Range(0, 5));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 2;
    }
    QXL::debug_level = debug_level;
    QXL::keepFrameMemory();

    QXL::SocketAddress peer;
    std::string why;
    if (!QXL::parseSocketAddress(address, peer, why)) {
        std::cerr << "node-channel-shell: " << why << '\n';
        return 2;
    }
    const int connection = QXL::connectTo(peer, why);
    if (connection < 0) {
        std::cerr << "node-channel-shell: " << why << '\n';
        return 1;
    }
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(connection);
    std::unique_ptr<QXL::QXLMessage> answer;
    QXL::QXLRequestErrorData result;
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0 ||
        !QXL::decodeRequestResult(*answer, result)) {
        std::cerr << "node-channel-shell: no answer to the request: " << QXL::getErrorMessage()
                  << '\n';
        return 1;
    }
    if (result.code != 0) {
        std::cout << "refused " << result.code << " " << result.text << std::endl;
        return 1;
    }
    std::cout << "accepted" << std::endl;

    channel_shell::Shell shell(channel);
    for (std::string line; std::getline(std::cin, line);) {
        shell.Run(line);
        std::cout.flush();
    }
    channel->close();
    return 0;
}
