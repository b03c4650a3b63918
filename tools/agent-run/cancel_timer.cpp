/*
 * Runs a thread that waits on a condition variable and sends the session's cancel once the delay
 * has passed; Stop ends that wait, joins the thread and tells whether a cancel went out.
 */
#include "cancel_timer.h"

#include <ostream>
#include <string>

#include "node_session.h"

namespace agent_run {

CancelTimer::~CancelTimer() {
    Stop(false);
}

void CancelTimer::Arm(NodeSession& session, std::chrono::milliseconds delay) {
    Stop(false);
    if (delay.count() < 0)
        return;
    session_ = &session;
    stopping_ = false;
    sent_ = false;
    thread_ = std::thread([this, delay] {
        std::unique_lock<std::mutex> hold(lock_);
        // False means the delay ran out with no Stop.
        if (!wake_.wait_for(hold, delay, [this] { return stopping_; }))
            Send();
    });
}

bool CancelTimer::Stop(bool send_if_pending) {
    if (!thread_.joinable())
        return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Once joined, sent_ and session_ can be used without the lock.
    thread_.join();
    // The thread is gone: the session has one writer again.
    if (!sent_ && send_if_pending)
        Send();
    session_ = nullptr;
    return sent_;
}

void CancelTimer::Send() {
    std::string why;
    sent_ = session_->SendCancel(why);
    if (!sent_)
        err_ << "agent-run: the cancel was not sent: " << why << '\n';
}

}  // namespace agent_run
