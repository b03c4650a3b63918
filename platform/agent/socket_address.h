// Where a node listens and where its peer connects: "unix:PATH" (a Unix
// socket, owner-only) or "tcp:127.0.0.1:PORT" (TCP on the loopback address,
// with TCP_NODELAY, so that each small request goes out at once). No other
// host is accepted: the stand-in never leaves the machine.
#pragma once

#include <cstdint>
#include <string>

namespace QXL {

struct SocketAddress {
    enum class Kind { Unix, Tcp };

    Kind kind = Kind::Unix;
    std::string path;        // Unix
    std::uint16_t port = 0;  // TCP; 0 when listening: any free port
};

// False, with the reason in why, for any other form.
bool parseSocketAddress(const std::string& text, SocketAddress& out, std::string& why);
std::string formatSocketAddress(const SocketAddress& address);

// A listening socket: the Unix socket's file is made (an existing socket file
// there is replaced) with mode 0600 before the socket accepts anyone; a TCP
// port 0 is replaced in address by the port given. -1 with the reason in why.
int listenOn(SocketAddress& address, std::string& why);
// The next connection of a listening socket (TCP_NODELAY on TCP), -1 with
// errno when accept fails.
int acceptOn(int listening, const SocketAddress& address);
// A connected socket, -1 with the reason in why.
int connectTo(const SocketAddress& address, std::string& why);

}  // namespace QXL
