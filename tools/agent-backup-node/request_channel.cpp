/*
 * Sits between a request's socket and the transfer that runs over it, passing messages on while it
 * counts and logs them and, where an option asks for it, disturbs them. receive numbers a request
 * and send answers it, so both compare the same count_ with the options. The end message is not
 * passed on: receive commits, settles and answers it, then returns -1 so that the transfer stops.
 * The outcome leaves Running once, under lock_, and that wakes WaitOutcome.
 */
#include "request_channel.h"

#include <utility>

#include "platform/agent/agent_types.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_header.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"

namespace backup_node {

namespace channel = QXA::Jqr91::channel;

// options and log are kept by reference and must outlive the channel.
RequestChannel::RequestChannel(std::shared_ptr<QXL::QXLSocketChannelEnd> socket,
                               const node_options& options, RequestLog& log, int request)
    : socket_(std::move(socket)), options_(options), log_(log), request_(request) {}

// Call this and SetCommit before the transfer starts: the transfer thread uses both members
// without a lock.
void RequestChannel::SetContext(QXL::QXLRequestContextSP context) {
    context_ = std::move(context);
}

void RequestChannel::SetCommit(std::function<bool(std::string& why)> commit) {
    commit_ = std::move(commit);
}

std::string RequestChannel::Prefix() const {
    return "request " + std::to_string(request_);
}

// The first outcome wins and later calls change nothing, so closing the channel after a success
// cannot turn it into a failure.
void RequestChannel::Settle(Outcome outcome) {
    std::lock_guard<std::mutex> hold(lock_);
    if (outcome_ != Outcome::Running)
        return;
    outcome_ = outcome;
    settled_.notify_all();
}

Outcome RequestChannel::WaitOutcome() {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate also covers an outcome settled before the wait began, whose notification would
    // otherwise be missed.
    settled_.wait(hold, [this] { return outcome_ != Outcome::Running; });
    return outcome_;
}

void RequestChannel::close() {
    socket_->close();
    // The loop closes the channel itself only between requests (a cancel,
    // the server's end); a close from elsewhere is settled by the loop's next
    // receive or send, which then fails.
    if (std::this_thread::get_id() == transfer_thread_)
        Settle(Outcome::Failed);
}

int RequestChannel::receive(std::unique_ptr<QXL::QXLMessage>& message) {
    // Lets close tell the transfer's own call from one made by another thread. Until the first
    // receive or send the id is the default one, which equals no running thread.
    transfer_thread_ = std::this_thread::get_id();
    const int received = socket_->receive(message);
    if (received != 0) {
        log_.Line(Prefix() + " channel ended: " + QXL::getErrorMessage());
        Settle(Outcome::Failed);
        return received;
    }
    if (QXL::isRequestEnd(*message)) {
        message.reset();
        std::string why;
        // Called once: the request ends here either way.
        const auto commit = std::exchange(commit_, {});
        if (commit && !commit(why)) {
            log_.Line(Prefix() + " not committed: " + why);
            Settle(Outcome::Failed);
            (void)socket_->send(QXL::encodeRequestResult({QXL::kErrorStorage, why}));
            socket_->close();
            QXL::setErrorMessage("%s", "the request could not be committed");
            return -1;
        }
        // Settled before the answer is sent: the commit already stands, so a peer that has gone by
        // now does not make the request a failure.
        Settle(Outcome::Succeeded);
        log_.Line(Prefix() + " end");
        if (socket_->send(QXL::encodeRequestResult({0, "done"})) != 0)
            log_.Line(Prefix() + " end not answered: " + QXL::getErrorMessage());
        socket_->close();
        QXL::setErrorMessage("%s", "the request ended");
        return -1;
    }
    // The first request gets number 1, so a stall_at, cut_at or cancel_at left at 0 matches none.
    ++count_;
    QXL::QXLMessageIterator values(*message);
    std::string command = "?";
    values.getValue(command, channel::kTagCommand);
    std::string line = Prefix() + " #" + std::to_string(count_) + " " + command;
    int count = 0;
    // The cast shows a negative count as an unsigned number: with a 32-bit int, -1 is logged as
    // 4294967295.
    if (values.getValue(count, channel::kTagCount) == 0)
        line += ' ' + std::to_string(static_cast<unsigned>(count));
    // The size of the data, read in place: a copy of megabytes for a log line
    // would cost more than the request.
    for (const QXL::QXLMessage::Value& value : message->values()) {
        if (value.tag == channel::kTagData) {
            if (value.type == QXL::QXLValueType::Bytes)
                line += ' ' + std::to_string(value.bytes.size()) + " bytes";
            break;
        }
    }
    log_.Line(line);
    if (count_ == options_.stall_at) {
        // A peer that hangs: nothing is executed or answered; the request
        // ends when the container node leaves (or this node stops).
        log_.Line(Prefix() + " stalled at #" + std::to_string(count_));
        message.reset();
        std::unique_ptr<QXL::QXLMessage> ignored;
        // Further messages are read and dropped until receive fails, which is how a departed peer
        // or a closed socket shows.
        while (socket_->receive(ignored) == 0) {
        }
        socket_->close();
        Settle(Outcome::Failed);
        QXL::setErrorMessage("%s", "the request was held until the peer left");
        return -1;
    }
    // With cut_each the limit is the request's own number, so request 3 is cut at its channel
    // request 3 while request 1 is cut at once.
    if (count_ == (options_.cut_each ? request_ : options_.cut_at)) {
        if (!options_.cut_after) {
            log_.Line(Prefix() + " cut before #" + std::to_string(count_));
            message.reset();
            socket_->close();
            Settle(Outcome::Failed);
            QXL::setErrorMessage("%s", "the connection was cut");
            return -1;
        }
        // The message still goes to the transfer and is executed; the flag makes the next send
        // close the connection instead of replying.
        drop_reply_ = true;
    }
    return 0;
}

int RequestChannel::send(std::unique_ptr<QXL::QXLMessage> message) {
    transfer_thread_ = std::this_thread::get_id();
    if (drop_reply_) {
        drop_reply_ = false;
        log_.Line(Prefix() + " cut after #" + std::to_string(count_));
        socket_->close();
        Settle(Outcome::Failed);
        QXL::setErrorMessage("%s", "the connection was cut");
        return -1;
    }
    const int sent = socket_->send(std::move(message));
    if (sent != 0) {
        Settle(Outcome::Failed);
        return sent;
    }
    // count_ still names the request just answered, because it changes only in receive on this
    // same thread. The cancel follows a successful send, so the reply is out first.
    if (count_ == options_.cancel_at && context_ != nullptr) {
        log_.Line(Prefix() + " cancelled after #" + std::to_string(count_));
        context_->cancel();
    }
    return 0;
}

}  // namespace backup_node
