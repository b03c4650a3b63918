// A node's control connections: the agent's haul control (agent-run) sends
// operator commands over them (control_format.h).
//
// Each connection has a thread that reads its frames; each call runs on a
// thread of its own with a request context of its own (its cancel flag, its
// progress, and that thread's last-error text), so a cancel on one
// connection reaches that connection's call and no other. A frame cut short,
// one above the bound, or one that is not a tree within the bounds gets an
// error reply where the connection still takes one, and ends that
// connection only; a request that decodes but is wrong (a missing or
// wrong-typed value, an unknown operator or command) gets an error reply and
// the connection goes on. At most control::kMaxConnections connections are
// served at once.
//
// A connection is one request of the agent: the first call of an operator
// on it makes the operator, and the later calls of that operator on the same
// connection reach the same object (a prototype a command made stays for the
// next commands). A call may name a data channel between two nodes
// (data_channels.h): the first call that names it claims this node's end
// for the connection, and the request's operators get it through
// getPhysHandle. When the connection ends, its operators are released and
// its data channels closed.
//
// Stop closes the listener and every connection, cancels every call and
// waits for all of their threads, then closes every data channel: after it
// returns, no thread of the server runs any operator's code (a plug-in may
// then be unloaded).
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/agent/control/data_channels.h"
#include "platform/agent/socket_address.h"

namespace QXL::control {

class ControlServer {
  public:
    // idle: a connection that sends nothing for this long is closed.
    explicit ControlServer(std::chrono::milliseconds idle = std::chrono::minutes(15),
                           DataChannelSettings channels = {});
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens (a TCP port 0 is replaced by the port given) and starts taking
    // connections; false with the reason.
    bool Start(SocketAddress& address, std::string& why);
    void Stop();

    class Connection;

  private:
    void AcceptLoop();

    std::chrono::milliseconds idle_;
    DataChannelSettings channel_settings_;
    std::unique_ptr<DataChannels> channels_;
    SocketAddress address_;
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex lock_;
    bool stopping_ = false;
    std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace QXL::control
