// The channel of one request as the backup node's transfer sees it: the
// connection's socket channel, with the stand-in's part of the request on top.
//
// It passes each node file channel request to the server and its reply back,
// and it
//  - takes the container node's end message: the request succeeded; it
//    commits the request (a new backup loses its unfinished mark), answers
//    and ends the channel;
//  - writes a line per request to the request log;
//  - cuts the connection at request K (--cut-at), before the request is
//    executed or after it without its reply, holds request K unanswered
//    until the peer leaves (--stall-at), and cancels the request after
//    replying to request K (--cancel-at);
//  - settles the request's outcome (success or failure) and lets the request
//    thread wait for it.
//
// The outcome is settled only on the transfer thread, between two requests
// (in receive, in send, or in a close the loop makes itself), never while a
// request is being executed, so that a rollback never races a write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "node_options.h"
#include "platform/agent/request_context.h"
#include "platform/agent/socket_channel.h"
#include "request_log.h"

namespace backup_node {

enum class Outcome { Running, Succeeded, Failed };

class RequestChannel : public QXL::QXLChannelEndPrototype {
  public:
    RequestChannel(std::shared_ptr<QXL::QXLSocketChannelEnd> socket, const node_options& options,
                   RequestLog& log, int request);

    // The context that --cancel-at cancels.
    void SetContext(QXL::QXLRequestContextSP context);
    // Called on the transfer thread when the container node ends the request
    // in success, before the answer: false (with why) makes it a failure.
    void SetCommit(std::function<bool(std::string& why)> commit);

    int send(std::unique_ptr<QXL::QXLMessage> message) override;
    int receive(std::unique_ptr<QXL::QXLMessage>& message) override;
    void close() override;
    bool isClosed() const override { return socket_->isClosed(); }

    // Waits until the outcome is settled.
    Outcome WaitOutcome();
    // Settles it from the request thread (the transfer never started).
    void Settle(Outcome outcome);

  private:
    std::string Prefix() const;

    std::shared_ptr<QXL::QXLSocketChannelEnd> socket_;
    const node_options& options_;
    RequestLog& log_;
    const int request_;
    QXL::QXLRequestContextSP context_;
    std::function<bool(std::string&)> commit_;

    // The transfer thread's own state.
    std::atomic<std::thread::id> transfer_thread_{};
    int count_ = 0;
    bool drop_reply_ = false;

    std::mutex lock_;
    std::condition_variable settled_;
    Outcome outcome_ = Outcome::Running;
};

}  // namespace backup_node
