#include "platform/agent/control/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "platform/agent/control/control_codec.h"
#include "platform/agent/control/control_format.h"
#include "platform/agent/control/control_stream.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/request_local.h"

namespace QXL::control {

// The operators of one request (connection), by name, each with its
// accesser: made at the request's first call of the operator.
struct KeptOperator {
    intrusive_ptr<QXLOperatorPrototype> op;
    intrusive_ptr<QXLAccesserPrototype> accesser;
};
using KeptOperators = std::map<std::string, KeptOperator>;

namespace {

Logger ControlLog(int line, const char* function) {
    return Log2("agent", __FILE__, line, function, "");
}

ControlReply ErrorReply(int code, const std::string& text) {
    ControlReply reply;
    reply.code = code;
    reply.text = text;
    return reply;
}

// Runs one call (or the request's end for one operator, a "finish") on the
// calling thread and gives its reply.
ControlReply RunCall(ControlRequest& call, const QXLRequestContextSP& context,
                     KeptOperators& operators, QXLChannelEndSP channel) {
    const bool finish = call.kind == ControlRequest::Kind::Finish;
    auto kept = operators.find(call.op);
    if (kept == operators.end() && finish) {
        // The request never reached that operator: nothing of it to end.
        if (!findOperatorFactory(call.op))
            return ErrorReply(kErrorUnknownOperator, "unknown operator");
        return ErrorReply(0, "");
    }
    if (kept == operators.end()) {
        intrusive_ptr<QXLOpFactory> factory = findOperatorFactory(call.op);
        if (!factory)
            return ErrorReply(kErrorUnknownOperator, "unknown operator");
        intrusive_ptr<QXLOperatorPrototype> op = factory->newOperator();
        if (!op)
            return ErrorReply(-1, "the operator could not be made");
        intrusive_ptr<QXLAccesserPrototype> accesser = factory->newAccesser(op);
        op->initAccesser(accesser);
        kept = operators.emplace(call.op, KeptOperator{std::move(op), std::move(accesser)}).first;
    }
    intrusive_ptr<QXLOperatorPrototype> op = kept->second.op;

    const std::uint64_t reports_before = context->reportCount();
    QXLRequestLocal request(context, QXLOpSyncAccessPrototype::createInstance("", op.get()));
    request.params() = std::move(call.params);
    request.message() = std::move(call.message);
    request.setPhysHandle(std::move(channel));
    setErrorMessage("%s", "");
    if (finish) {
        op->endRequest(request);
    } else {
        request.beginCommand(call.command);
        op->call(call.command, request);
    }

    ControlReply reply;
    reply.code = request.result().code;
    reply.text = request.result().text;
    reply.last_error = getErrorMessage();
    reply.answer = std::move(request.answer());
    // The request's context holds the reports of its earlier commands too
    // (the newest ones only): this command's are the last ones it made.
    const std::vector<QXLRequestProgressData> reports = context->progress();
    const std::size_t made = static_cast<std::size_t>(
        std::min<std::uint64_t>(context->reportCount() - reports_before, reports.size()));
    for (std::size_t i = reports.size() - made; i < reports.size(); ++i)
        reply.progress.push_back(reports[i].info.text);
    return reply;
}

}  // namespace

class ControlServer::Connection : public std::enable_shared_from_this<ControlServer::Connection> {
  public:
    Connection(int descriptor, std::chrono::milliseconds idle, DataChannels* channels)
        : descriptor_(descriptor), idle_(idle), channels_(channels) {}
    ~Connection() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }

    void Start() {
        auto self = shared_from_this();
        reader_ = std::thread([self] { self->ReadLoop(); });
    }
    // Ends the connection: the reader wakes, cancels a running call and
    // waits for it.
    void Close() { ::shutdown(descriptor_, SHUT_RDWR); }
    void Join() {
        if (reader_.joinable())
            reader_.join();
    }
    bool Finished() const { return finished_.load(); }

  private:
    void Send(const ControlReply& reply) {
        std::string why;
        std::lock_guard<std::mutex> hold(send_lock_);
        if (!writeTreeFrame(descriptor_, encodeReply(reply), why))
            ControlLog(__LINE__, __func__).put(3, "A control reply was not sent: %s", why.c_str());
    }

    // The request is over: whatever it still runs (its call, a transfer it
    // started) is cancelled, its data channel ends are closed (a call that
    // waits for the peer wakes), and its call is waited for.
    void EndRequest() {
        context_->cancel();
        channels_->Release(this);
        if (call_thread_.joinable())
            call_thread_.join();
    }

    void ReadLoop() {
        for (;;) {
            QXLMessageTree tree;
            std::string why;
            const ReadResult read = readTreeFrame(descriptor_, tree, idle_, why);
            if (read != ReadResult::Ok) {
                // The stream cannot be trusted past a bad frame: tell the
                // client why where it still listens, and end this connection.
                if (read == ReadResult::TooLong || read == ReadResult::Malformed)
                    Send(ErrorReply(kErrorMalformedRequest, "malformed request: " + why));
                if (read != ReadResult::Closed)
                    ControlLog(__LINE__, __func__).put(3, "Control connection ended: %s", why.c_str());
                break;
            }
            ControlRequest request;
            QXLRequestErrorData refusal;
            if (!decodeRequest(tree, request, refusal)) {
                Send(ErrorReply(refusal.code, refusal.text));
                continue;
            }
            if (request.kind == ControlRequest::Kind::Cancel) {
                context_->cancel();
                continue;
            }
            if (call_thread_.joinable() && !call_running_.load()) {
                call_thread_.join();
            }
            if (call_thread_.joinable()) {
                Send(ErrorReply(kErrorMalformedRequest, "a call is running on this connection"));
                continue;
            }
            if (request.kind == ControlRequest::Kind::Operators) {
                ControlReply reply;
                reply.operators = operatorFactoryNames();
                Send(reply);
                continue;
            }
            if (request.kind == ControlRequest::Kind::ChannelListen) {
                ControlReply reply;
                const QXLRequestErrorData result = channels_->Listen(reply.channel_id, reply.channel_where);
                reply.code = result.code;
                reply.text = result.text;
                Send(reply);
                continue;
            }
            if (request.kind == ControlRequest::Kind::ChannelConnect) {
                const QXLRequestErrorData result =
                    channels_->Connect(request.channel, request.channel_address);
                Send(ErrorReply(result.code, result.text));
                continue;
            }
            QXLChannelEndSP channel;
            if (!request.channel.empty()) {
                const QXLRequestErrorData claimed = channels_->Claim(request.channel, this, channel);
                if (claimed.code != 0) {
                    Send(ErrorReply(claimed.code, claimed.text));
                    continue;
                }
            }
            call_running_ = true;
            auto self = shared_from_this();
            call_thread_ = std::thread([self, context = context_, call = std::move(request),
                                        channel = std::move(channel)]() mutable {
                ControlReply reply = RunCall(call, context, self->operators_, std::move(channel));
                // Marked done before the client hears of it: its next request
                // may come as soon as the reply is out, and must not be taken
                // for one sent while this call runs (the reader then joins
                // this thread, which ends once the reply is sent).
                self->call_running_ = false;
                self->Send(reply);
            });
        }
        // A client that went away cancels its call; then the client sees the
        // end at once (the descriptor itself goes with the connection). The
        // request is over: its operators go, and its data channels close.
        EndRequest();
        // The agent ends every request, also one whose haul control went
        // away before it said so: an operator not yet finished is finished
        // now (a "finish" already sent makes this a no-op), so what the
        // request left half done is rolled back while the node runs.
        for (auto& [name, kept] : operators_) {
            QXLRequestLocal request(context_, QXLOpSyncAccessPrototype::createInstance("", kept.op.get()));
            kept.op->endRequest(request);
        }
        // Each operator holds its accesser and the accesser its operator.
        for (auto& [name, kept] : operators_)
            kept.op->initAccesser({});
        operators_.clear();
        ::shutdown(descriptor_, SHUT_RDWR);
        finished_ = true;
    }

    int descriptor_;
    std::chrono::milliseconds idle_;
    DataChannels* channels_;
    std::thread reader_;
    std::mutex send_lock_;
    // Only the reader thread starts, cancels and joins the call.
    std::thread call_thread_;
    // The request's context: one per connection, as the request is.
    QXLRequestContextSP context_ = std::make_shared<QXLRequestContextPrototype>();
    std::atomic<bool> call_running_{false};
    std::atomic<bool> finished_{false};
    // Used by the call thread while a call runs, by the reader otherwise.
    KeptOperators operators_;
};

ControlServer::ControlServer(std::chrono::milliseconds idle, DataChannelSettings channels)
    : idle_(idle), channel_settings_(channels) {}

ControlServer::~ControlServer() {
    Stop();
}

bool ControlServer::Start(SocketAddress& address, std::string& why) {
    listening_ = listenOn(address, why);
    if (listening_ < 0)
        return false;
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        ::close(listening_);
        listening_ = -1;
        return false;
    }
    address_ = address;
    channels_ = std::make_unique<DataChannels>(address_, channel_settings_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void ControlServer::AcceptLoop() {
    for (;;) {
        pollfd waiting[2] = {{listening_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiting[1].revents != 0)
            return;
        const int descriptor = acceptOn(listening_, address_);
        if (descriptor < 0)
            continue;
        std::lock_guard<std::mutex> hold(lock_);
        // Finished connections go; their threads have ended their work.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->Finished()) {
                (*it)->Join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (stopping_ || static_cast<int>(connections_.size()) >= kMaxConnections) {
            ::close(descriptor);
            continue;
        }
        auto connection = std::make_shared<Connection>(descriptor, idle_, channels_.get());
        connection->Start();
        connections_.push_back(std::move(connection));
    }
}

void ControlServer::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_ || listening_ < 0)
            return;
        stopping_ = true;
    }
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    ::close(listening_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (address_.kind == SocketAddress::Kind::Unix)
        ::unlink(address_.path.c_str());
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> hold(lock_);
        connections.swap(connections_);
    }
    for (auto& connection : connections)
        connection->Close();
    for (auto& connection : connections)
        connection->Join();
    channels_->Stop();
}

}  // namespace QXL::control
