/*
 * Parses and prints the two address forms, a Unix socket path and a loopback TCP port, and opens
 * listening, accepted and connected stream sockets for them. Failures come back as false or -1;
 * apart from acceptOn, which leaves the reason in errno, the functions that can fail put it in
 * why. A returned descriptor belongs to the caller, who must close it. After listenOn, use the
 * address it has updated, since the port may have been chosen there.
 */
#include "platform/agent/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QXL {

namespace {

// These are arrays, not pointers, so sizeof less 1 is the prefix length: 5 here, 14 for the TCP
// one.
constexpr const char kUnixPrefix[] = "unix:";
constexpr const char kTcpPrefix[] = "tcp:127.0.0.1:";

std::string Reason(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

// Fills a Unix address, refusing a path that would leave no room for the final NUL. With the
// 108-byte sun_path of Linux, 107 bytes fit and 108 do not; the zeroed structure supplies the NUL.
bool UnixAddress(const std::string& path, sockaddr_un& out, std::string& why) {
    std::memset(&out, 0, sizeof out);
    out.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof out.sun_path) {
        why = "socket path empty or longer than " + std::to_string(sizeof out.sun_path - 1) +
              " bytes: " + path;
        return false;
    }
    std::memcpy(out.sun_path, path.data(), path.size());
    return true;
}

// Port and address go into the structure in network byte order, hence htons and htonl.
sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    out.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return out;
}

// Turns off Nagle's algorithm, so a small message is not held back until earlier data is
// acknowledged.
void NoDelay(int descriptor) {
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool parseSocketAddress(const std::string& text, SocketAddress& out, std::string& why) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (text.rfind(kUnixPrefix, 0) == 0) {
        out = {SocketAddress::Kind::Unix, text.substr(sizeof kUnixPrefix - 1), 0};
        // A scratch structure: the call is made only for its check of the path length, so a bad
        // path is reported at parsing.
        sockaddr_un check;
        return UnixAddress(out.path, check, why);
    }
    if (text.rfind(kTcpPrefix, 0) == 0) {
        const std::string port = text.substr(sizeof kTcpPrefix - 1);
        unsigned long value = 0;
        std::size_t used = 0;
        try {
            value = std::stoul(port, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        // "80x" converts to 80 but uses 2 of 3 characters and is refused, as is 70000 for its
        // range. An empty text throws and leaves used equal to its size, 0, so it needs its own
        // test. Port 0 passes; listenOn gives it a meaning.
        if (port.empty() || used != port.size() || value > 65535) {
            why = "not a port number: " + port;
            return false;
        }
        out = {SocketAddress::Kind::Tcp, {}, static_cast<std::uint16_t>(value)};
        return true;
    }
    why = "expected unix:PATH or tcp:127.0.0.1:PORT, not " + text;
    return false;
}

std::string formatSocketAddress(const SocketAddress& address) {
    return address.kind == SocketAddress::Kind::Unix ? kUnixPrefix + address.path
                                                     : kTcpPrefix + std::to_string(address.port);
}

int listenOn(SocketAddress& address, std::string& why) {
    const bool unix_socket = address.kind == SocketAddress::Kind::Unix;
    // Close-on-exec is set as the socket is made, leaving no moment in which a program started by
    // another thread could inherit it.
    const int descriptor =
        ::socket(unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        why = Reason("cannot make a socket", errno);
        return -1;
    }
    auto failed = [&](const std::string& what) {
        // The reason is built before the close, which may overwrite errno.
        why = Reason(what, errno);
        ::close(descriptor);
        return -1;
    };
    if (unix_socket) {
        sockaddr_un local;
        if (!UnixAddress(address.path, local, why)) {
            ::close(descriptor);
            return -1;
        }
        struct stat status;
        // A socket file left by an earlier listener would make bind fail, so it is removed first.
        // lstat does not follow links: a symbolic link or an ordinary file at the path is left
        // alone, and bind then reports it.
        if (::lstat(address.path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            ::unlink(address.path.c_str());
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return failed("cannot bind " + address.path);
        // Owner-only before it listens: until listen, nobody can connect.
        if (::chmod(address.path.c_str(), 0600) != 0)
            return failed("cannot restrict " + address.path);
    } else {
        // Lets the port be bound again while connections of an earlier listener are still in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = LoopbackAddress(address.port);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return failed("cannot bind 127.0.0.1:" + std::to_string(address.port));
        socklen_t size = sizeof local;
        // For port 0 the kernel picks a free port at bind. Reading it back turns an address of
        // port 0 into, say, 40123, which formatSocketAddress can then print for clients.
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return failed("cannot read the bound port");
        address.port = ntohs(local.sin_port);
    }
    if (::listen(descriptor, 64) != 0)
        return failed("cannot listen on " + formatSocketAddress(address));
    return descriptor;
}

int acceptOn(int listening, const SocketAddress& address) {
    int descriptor = -1;
    // A signal may interrupt the wait before a connection arrives; that is no failure, so the wait
    // starts over. Any other error ends the loop and returns -1.
    do {
        descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    // The option belongs to TCP, so Unix sockets skip it.
    if (descriptor >= 0 && address.kind == SocketAddress::Kind::Tcp)
        NoDelay(descriptor);
    return descriptor;
}

int connectTo(const SocketAddress& address, std::string& why) {
    const bool unix_socket = address.kind == SocketAddress::Kind::Unix;
    const int descriptor =
        ::socket(unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        why = Reason("cannot make a socket", errno);
        return -1;
    }
    int result = -1;
    if (unix_socket) {
        sockaddr_un peer;
        if (!UnixAddress(address.path, peer, why)) {
            ::close(descriptor);
            return -1;
        }
        do {
            result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        } while (result != 0 && errno == EINTR);
    } else {
        NoDelay(descriptor);
        sockaddr_in peer = LoopbackAddress(address.port);
        do {
            result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        // As in listenOn, errno is turned into text before the descriptor is closed.
        why = Reason("cannot connect to " + formatSocketAddress(address), errno);
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace QXL
