// A cancel sent on a node session after a delay, for a run that tries how a
// node rolls back a cancelled command while it works. The session carries
// one writer at a time: the timer writes only between Arm and Stop, and the
// caller sends nothing else on the session in between (it only reads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <thread>

namespace agent_run {

class NodeSession;

class CancelTimer {
  public:
    // err: where a cancel that could not be sent is told.
    explicit CancelTimer(std::ostream& err) : err_(err) {}
    ~CancelTimer();
    CancelTimer(const CancelTimer&) = delete;
    CancelTimer& operator=(const CancelTimer&) = delete;

    // Sends session's cancel after delay; a negative delay arms nothing.
    void Arm(NodeSession& session, std::chrono::milliseconds delay);
    // Ends the wait. send_if_pending: a cancel not yet sent is sent now, so
    // that a command ending before the delay still leaves a cancelled
    // request behind. True when a cancel was sent.
    bool Stop(bool send_if_pending);

  private:
    void Send();

    std::ostream& err_;
    NodeSession* session_ = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool sent_ = false;
    std::thread thread_;
};

}  // namespace agent_run
