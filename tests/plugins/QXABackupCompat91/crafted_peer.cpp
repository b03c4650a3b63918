// A backup node that breaks the protocol on purpose: it accepts one request
// on a Unix socket and answers its node file channel requests, in order, with
// the replies given on its command line, then closes the connection and
// exits. Each reply is one argument: raw values separated by blanks
// (tools/node-channel-shell/raw_values.h), "oversized" for a frame whose
// length is above the limit, or "partial" for the start of a frame after
// which the peer falls silent until the container node leaves. It prints
// "listening on ADDR" when ready and ends by itself after 60 s in any case.
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/agent/message_wire.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "tools/node-channel-shell/raw_values.h"

int main(int argc, char** argv) {
    ::alarm(60);
    if (argc < 2) {
        std::cerr << "usage: crafted_peer unix:PATH REPLY...\n";
        return 2;
    }
    QXL::SocketAddress address;
    std::string why;
    if (!QXL::parseSocketAddress(argv[1], address, why)) {
        std::cerr << why << '\n';
        return 2;
    }
    const int listening = QXL::listenOn(address, why);
    if (listening < 0) {
        std::cerr << why << '\n';
        return 1;
    }
    std::cout << "listening on " << QXL::formatSocketAddress(address) << std::endl;
    const int connection = QXL::acceptOn(listening, address);
    if (connection < 0)
        return 1;
    QXL::QXLSocketChannelEnd channel(connection);
    std::unique_ptr<QXL::QXLMessage> request;
    if (channel.receive(request) != 0 || channel.send(QXL::encodeRequestResult({0, "accepted"})) != 0)
        return 1;
    for (int i = 2; i < argc; ++i) {
        if (channel.receive(request) != 0)
            return 0;
        const std::string reply = argv[i];
        if (reply == "oversized") {
            std::string header;
            for (int b = 0; b < 4; ++b)
                header += static_cast<char>(((QXL::wire::kMaxFramePayload + 1) >> (8 * b)) & 0xFF);
            (void)channel.sendBytes(header);
            continue;
        }
        if (reply == "partial") {
            // A frame of 100 bytes of which 10 come; then nothing.
            std::string bytes = {100, 0, 0, 0};
            bytes.append(10, '\x01');
            (void)channel.sendBytes(bytes);
            while (channel.receive(request) == 0) {
            }
            return 0;
        }
        auto message = std::make_unique<QXL::QXLMessage>();
        std::istringstream values(reply);
        for (std::string value; values >> value;) {
            if (!channel_shell::AddRawValue(value, *message, why)) {
                std::cerr << why << '\n';
                return 2;
            }
        }
        if (channel.send(std::move(message)) != 0)
            return 0;
    }
    channel.close();
    return 0;
}
