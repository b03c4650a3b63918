// The data channels of one node: second connections between two nodes,
// made on the haul control's order, which the operators of a request reach
// through getPhysHandle (the node file channel runs over them).
//
// The haul control asks one node to listen (Listen: a fresh socket beside
// the node's control socket, or a free loopback port, and a one-time id of
// 128 random bits), tells the other node to connect there with that id
// (Connect: a handshake, data_channel_format.h), and then names the id in
// the calls of both sides. The first request (control connection) whose call
// names an id claims that node's end; a call of another request naming it
// is refused, so an id serves one request on each side. An id that is not
// known, a wrong id in a handshake and a second connection on the same id
// are refused; the id cannot be guessed, and the listening socket is
// owner-only or loopback.
//
// Nothing waits for ever: a channel not connected within the claim time,
// or connected but claimed by no request within the same time, is closed
// and forgotten. A claimed end is closed when its request ends (Release),
// which the peer's request sees as the end of the channel; Stop closes
// every end.
//
// Every operation may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"

namespace QXL::control {

struct DataChannelSettings {
    // A channel must be connected, and then claimed, within this time.
    std::chrono::milliseconds claim_timeout = std::chrono::seconds(60);
    // The idle timeout of a connected end (socket_channel.h).
    std::chrono::milliseconds idle = kDefaultIdleTimeout;
    // Tests: a claimed end is closed when it is about to receive its message
    // cut_at (counted from the claim), as a peer that goes away mid-transfer
    // would leave it; 0: never.
    int cut_at = 0;
};

class DataChannels {
  public:
    // control: the node's control address. A Unix control socket gets its
    // data sockets in the same folder; a TCP one, loopback ports.
    DataChannels(const SocketAddress& control, DataChannelSettings settings);
    ~DataChannels();
    DataChannels(const DataChannels&) = delete;
    DataChannels& operator=(const DataChannels&) = delete;

    // A new channel waiting for its peer: its id and where the peer connects.
    // Code 0, or kErrorDataChannel with the reason.
    QXLRequestErrorData Listen(std::string& id, std::string& address);
    // Connects to the channel id at address (made by Listen on the peer).
    QXLRequestErrorData Connect(const std::string& id, const std::string& address);
    // The end of channel id for the request owner (any value that tells
    // requests apart); the same owner may claim it again.
    QXLRequestErrorData Claim(const std::string& id, const void* owner, QXLChannelEndSP& out);
    // The request ended: its ends are closed and forgotten.
    void Release(const void* owner);
    // Closes every end and stops waiting for peers; the object refuses
    // everything afterwards.
    void Stop();

    // Channels known (waiting, connected or claimed): for tests.
    std::size_t Count() const;

  private:
    struct Channel;
    void WaitForPeer(std::shared_ptr<Channel> channel);
    void Expire();
    std::string DataSocketPath();
    void JoinFinishedListeners();

    SocketAddress control_;
    DataChannelSettings settings_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<Channel>> channels_;
    struct Listener {
        std::thread thread;
        std::shared_ptr<Channel> channel;
    };
    std::list<Listener> listeners_;
    std::thread expiry_;
};

// True when text has the form of a channel id.
bool isChannelId(const std::string& text);

}  // namespace QXL::control
