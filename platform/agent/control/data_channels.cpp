/*
 * Keeps this node's data channels in a table by id and carries each from its handshake to its
 * close. A channel enters through Listen, whose own thread waits for the peer and checks its id,
 * or through Connect, which does the other half of the handshake on the caller's thread. Claim
 * then ties a connected channel to an owner and Release closes what that owner holds, while a
 * background thread drops connected channels that nobody claimed in time. One lock guards the
 * table and is let go while a handshake waits for the peer. Stop closes the ends and joins the
 * threads.
 */
#include "platform/agent/control/data_channels.h"

#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/agent/control/data_channel_format.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/agent/message.h"

namespace QXL::control {

namespace {

using Clock = std::chrono::steady_clock;

// How often a listening channel looks at its deadline and at Stop.
constexpr int kListenPollMs = 100;

Logger ChannelLog(int line, const char* function) {
    return Log2("agent", __FILE__, line, function, "");
}

QXLRequestErrorData Refused(const std::string& why) {
    return QXLRequestErrorData(kErrorDataChannel, why);
}

// Random bytes as lowercase hexadecimal; empty when the system gives none.
std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may give fewer bytes than asked for or be interrupted by a signal, so it is
        // called until the buffer is full.
        const ssize_t read = ::getrandom(random.data() + got, bytes - got, 0);
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<std::size_t>(read);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : random) {
        // High half first: the byte 0xAF gives the digits 10 and 15, so "af", and 0x05 keeps its
        // zero as "05". The text is therefore exactly twice as long as the bytes.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Compares in a time that does not depend on where the texts differ.
bool SameId(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size())
        return false;
    // Differences are gathered with OR and looked at only after the last character; one differing
    // bit anywhere leaves the result nonzero.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

// Logs name a channel by the start of its id only: the id is what lets a
// peer in while the channel waits.
std::string ShortId(const std::string& id) {
    return id.substr(0, 8);
}

int SendAnswer(QXLSocketChannelEnd& end, int code, const std::string& text) {
    auto answer = std::make_unique<QXLMessage>();
    QXLMessageIterator values(*answer);
    values.putValue(code, kTagAnswerCode);
    values.putValue(text, kTagAnswerText);
    return end.send(std::move(answer));
}

}  // namespace

// Accepts just the form RandomHex produces. Uppercase digits are refused, since the table looks
// ids up as plain text and the same number in another case would be another key.
bool isChannelId(const std::string& text) {
    return text.size() == kChannelIdLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// The end a request gets when the node cuts its transfers (cut_at): the
// channel's end, closed at the message cut_at it is about to receive.
class CutChannelEnd : public QXLChannelEndPrototype {
  public:
    CutChannelEnd(QXLChannelEndSP end, int cut_at) : end_(std::move(end)), cut_at_(cut_at) {}
    int send(std::unique_ptr<QXLMessage> message) override { return end_->send(std::move(message)); }
    int receive(std::unique_ptr<QXLMessage>& message) override {
        // Counts calls, not delivered messages. With cut_at_ 3 the first two calls pass through
        // and the third closes the channel and returns -1 without reading; later calls go on to
        // the closed end. As the count is atomic, only one of several concurrent calls can meet
        // the cut.
        if (received_.fetch_add(1) + 1 == cut_at_) {
            Log2("agent", __FILE__, __LINE__, __func__, "")
                .put(3, "Data channel cut before message %d", cut_at_);
            end_->close();
            message.reset();
            return -1;
        }
        return end_->receive(message);
    }
    void close() override { end_->close(); }
    bool isClosed() const override { return end_->isClosed(); }

  private:
    QXLChannelEndSP end_;
    int cut_at_;
    std::atomic<int> received_{0};
};

}  // namespace

// One entry of the table, shared with its listener thread when it has one. It goes from waiting
// (not connected) to connected without an owner, then to owned; Expire removes entries only in the
// second state. After Listen has filled in the socket, only the listener thread uses or closes it,
// and sets it to -1 under lock_ as its sign of being done.
struct DataChannels::Channel {
    std::string id;
    // While this node waits for the peer: the listening socket and where.
    int socket = -1;
    SocketAddress where;
    // The end: in its handshake while not connected, then the channel's.
    std::shared_ptr<QXLSocketChannelEnd> end;
    bool connected = false;
    // Only compared, not dereferenced. Null means unclaimed, so a claimer has to pass a non-null
    // address and call Release before that address can belong to another object.
    const void* owner = nullptr;
    // What the owner's calls get: the end, or the end with its cut.
    QXLChannelEndSP handed;
    // Connected by then (listening), claimed by then (connected, unowned).
    Clock::time_point deadline;
};

DataChannels::DataChannels(const SocketAddress& control, DataChannelSettings settings)
    : control_(control), settings_(settings) {
    // Started in the constructor's body, when all members exist, because the thread uses the lock,
    // the table and the condition variable at once.
    expiry_ = std::thread([this] { Expire(); });
}

DataChannels::~DataChannels() {
    Stop();
}

std::string DataChannels::DataSocketPath() {
    // The data socket goes beside the control socket: /run/a/control.sock gives /run/a/data-, 16
    // random digits and .sock. A path without a slash gives the current folder, and /control.sock
    // gives an empty folder name and so a path directly under the root.
    const std::size_t slash = control_.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : control_.path.substr(0, slash);
    return folder + "/data-" + RandomHex(8) + ".sock";
}

// Call with lock_ held. Joining under the lock cannot deadlock here: a listener sets its socket to
// -1 while holding lock_ and does not take the lock again, so by the time the value is seen the
// thread needs only to return.
void DataChannels::JoinFinishedListeners() {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->channel->socket < 0) {
            it->thread.join();
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
}

// Opens a listening socket and returns at once with the id and address for the peer; the waiting
// is left to a new thread. Both output texts are set only on success.
QXLRequestErrorData DataChannels::Listen(std::string& id, std::string& address) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return Refused("the node is stopping");
        if (channels_.size() >= kMaxDataChannels)
            return Refused("too many data channels");
    }
    auto channel = std::make_shared<Channel>();
    channel->id = RandomHex(kChannelIdBytes);
    if (channel->id.size() != kChannelIdLength)
        return Refused("no random bytes for a channel id");
    if (control_.kind == SocketAddress::Kind::Unix) {
        channel->where.kind = SocketAddress::Kind::Unix;
        channel->where.path = DataSocketPath();
    } else {
        channel->where.kind = SocketAddress::Kind::Tcp;
        channel->where.port = 0;
    }
    std::string why;
    const int listening = listenOn(channel->where, why);
    if (listening < 0)
        return Refused("cannot listen: " + why);

    // The lock was free while the socket was opened, so Stop may have run or other calls may have
    // filled the table. The limits are checked again, and this time the lock is kept until the
    // channel is in.
    std::lock_guard<std::mutex> hold(lock_);
    JoinFinishedListeners();
    if (stopping_ || channels_.size() >= kMaxDataChannels) {
        ::close(listening);
        if (channel->where.kind == SocketAddress::Kind::Unix)
            ::unlink(channel->where.path.c_str());
        return Refused(stopping_ ? "the node is stopping" : "too many data channels");
    }
    channel->socket = listening;
    channel->deadline = Clock::now() + settings_.claim_timeout;
    channels_[channel->id] = channel;
    // The thread's first step takes lock_, so it waits until Listen is finished. Stop likewise
    // finds both the channel and its listener, or neither.
    listeners_.push_back({std::thread([this, channel] { WaitForPeer(channel); }), channel});
    id = channel->id;
    address = formatSocketAddress(channel->where);
    return {};
}

// Takes connections one at a time until one proves the id, the deadline passes or the node stops.
// A failed handshake or a wrong id costs only that connection: the loop goes back to waiting,
// still under the first deadline.
void DataChannels::WaitForPeer(std::shared_ptr<Channel> channel) {
    bool connected = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_ || Clock::now() >= channel->deadline)
                break;
        }
        // The wait is short so that the deadline and stopping_ are looked at again soon; nothing
        // else wakes this poll when Stop runs.
        pollfd ready{channel->socket, POLLIN, 0};
        if (::poll(&ready, 1, kListenPollMs) <= 0)
            continue;
        const int descriptor = acceptOn(channel->socket, channel->where);
        if (descriptor < 0)
            continue;
        auto end = std::make_shared<QXLSocketChannelEnd>(descriptor, kHandshakeTimeout);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_)
                break;
            channel->end = end;  // Stop may close it while the handshake waits
        }
        std::unique_ptr<QXLMessage> hello;
        std::string id;
        if (end->receive(hello) != 0) {
            ChannelLog(__LINE__, __func__)
                .put(3, "Data channel %s: a connection ended in its handshake: %s",
                     ShortId(channel->id).c_str(), getErrorMessage());
        } else if (QXLMessageIterator(*hello).getValue(id, kTagHelloId) != 0 ||
                   !SameId(id, channel->id)) {
            ChannelLog(__LINE__, __func__)
                .put(2, "Data channel %s: a connection with a wrong id was refused",
                     ShortId(channel->id).c_str());
            // The refusal is a courtesy: the end closes whether it arrives or not.
            (void)SendAnswer(*end, kErrorDataChannel, "wrong data channel id");
        } else {
            // The short handshake limit gives way to the channel's own idle time before a request
            // can claim the end.
            end->setIdleTimeout(settings_.idle);
            bool registered = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                auto found = channels_.find(channel->id);
                if (!stopping_ && found != channels_.end() && found->second == channel) {
                    channel->connected = true;
                    // The claim time starts afresh on connecting. With a claim_timeout of 30 s, a
                    // peer accepted at second 25 leaves a request until second 55 to claim the
                    // channel.
                    channel->deadline = Clock::now() + settings_.claim_timeout;
                    registered = true;
                }
            }
            // The end is registered before the peer hears of it, so that a
            // call the haul control sends after the peer's answer finds it.
            if (registered && SendAnswer(*end, 0, "") == 0) {
                changed_.notify_all();
                connected = true;
            } else {
                // As above: the end closes whether the refusal arrives or not.
                (void)SendAnswer(*end, kErrorDataChannel, "the data channel is closed");
            }
            break;
        }
        // Drops the failed connection's end so that the channel no longer refers to it while the
        // next peer is awaited.
        std::lock_guard<std::mutex> hold(lock_);
        if (channel->end == end)
            channel->end.reset();
    }
    ::close(channel->socket);
    if (channel->where.kind == SocketAddress::Kind::Unix)
        ::unlink(channel->where.path.c_str());

    std::shared_ptr<QXLSocketChannelEnd> unused;
    std::lock_guard<std::mutex> hold(lock_);
    channel->socket = -1;  // the thread is done: JoinFinishedListeners joins it
    // The local flag is set only after the answer went out, so this also removes a channel that
    // was registered but whose answer could not be sent.
    if (!connected) {
        unused = std::move(channel->end);
        auto found = channels_.find(channel->id);
        if (found != channels_.end() && found->second == channel) {
            channels_.erase(found);
            if (!stopping_)
                ChannelLog(__LINE__, __func__)
                    .put(2, "Data channel %s: no peer connected in time", ShortId(channel->id).c_str());
        }
    }
    if (unused)
        unused->close();
}

// Blocks the caller for the connection and the handshake, without the lock. The channel enters the
// table only after the listening node answered 0, so a failure before that leaves nothing to
// remove.
QXLRequestErrorData DataChannels::Connect(const std::string& id, const std::string& address) {
    if (!isChannelId(id))
        return Refused("malformed data channel id");
    SocketAddress where;
    std::string why;
    if (!parseSocketAddress(address, where, why))
        return Refused(why);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return Refused("the node is stopping");
        // A node's own listening channels are in the same table, so a node cannot connect to a
        // channel it is itself listening for.
        if (channels_.count(id) != 0)
            return Refused("the data channel is in use on this node");
        if (channels_.size() >= kMaxDataChannels)
            return Refused("too many data channels");
    }
    const int descriptor = connectTo(where, why);
    if (descriptor < 0)
        return Refused(why);
    auto end = std::make_shared<QXLSocketChannelEnd>(descriptor, kHandshakeTimeout);
    auto hello = std::make_unique<QXLMessage>();
    QXLMessageIterator(*hello).putValue(id, kTagHelloId);
    std::unique_ptr<QXLMessage> answer;
    if (end->send(std::move(hello)) != 0 || end->receive(answer) != 0)
        return Refused(std::string("the handshake failed: ") + getErrorMessage());
    int code = -1;
    std::string text;
    QXLMessageIterator values(*answer);
    if (values.getValue(code, kTagAnswerCode) != 0)
        return Refused("the listening node gave no answer code");
    if (code != 0) {
        (void)values.getValue(text, kTagAnswerText);  // a refusal without text stays a refusal
        return Refused("refused by the listening node: " + text);
    }
    end->setIdleTimeout(settings_.idle);

    auto channel = std::make_shared<Channel>();
    channel->id = id;
    channel->end = end;
    channel->connected = true;
    channel->deadline = Clock::now() + settings_.claim_timeout;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The earlier check may be out of date after the handshake. emplace leaves an existing
        // entry alone and reports false, so of two concurrent calls with one id only one gets in.
        if (!stopping_ && channels_.emplace(id, channel).second) {
            // Wakes Expire, which may be sleeping towards a later time than this channel's
            // deadline.
            changed_.notify_all();
            return {};
        }
    }
    end->close();
    return Refused("the data channel is in use on this node");
}

// Repeated claims by the same owner succeed and give the same end, so each call of a request can
// name the channel again. An owner takes the channel out of Expire's reach.
QXLRequestErrorData DataChannels::Claim(const std::string& id, const void* owner,
                                        QXLChannelEndSP& out) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_)
        return Refused("the node is stopping");
    auto found = channels_.find(id);
    if (found == channels_.end())
        return Refused("unknown data channel");
    Channel& channel = *found->second;
    if (!channel.connected)
        return Refused("the data channel is not connected yet");
    if (channel.owner != nullptr && channel.owner != owner)
        return Refused("the data channel belongs to another request");
    channel.owner = owner;
    // Made once and then kept, so the count towards cut_at runs on across all of the owner's calls
    // instead of starting over with each.
    if (!channel.handed)
        channel.handed = settings_.cut_at > 0
                             ? std::make_shared<CutChannelEnd>(channel.end, settings_.cut_at)
                             : QXLChannelEndSP(channel.end);
    out = channel.handed;
    return {};
}

// Removes the owner's channels under the lock and closes their ends after it, so that other
// callers do not wait on the closing. Channels still waiting for a peer or not yet claimed are
// left alone.
void DataChannels::Release(const void* owner) {
    std::vector<std::shared_ptr<QXLSocketChannelEnd>> ends;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = channels_.begin(); it != channels_.end();) {
            if (it->second->connected && it->second->owner == owner) {
                ends.push_back(it->second->end);
                it = channels_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& end : ends)
        end->close();
}

// Sleeps until the earliest deadline among connected, unclaimed channels. Waiting channels are
// left to their listener threads, which watch their own deadlines.
void DataChannels::Expire() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        // The hour is only an upper bound for when nothing is due. With deadlines 20 s and 45 s
        // away, next ends up 20 s away.
        Clock::time_point next = now + std::chrono::hours(1);
        std::vector<std::shared_ptr<QXLSocketChannelEnd>> ends;
        for (auto it = channels_.begin(); it != channels_.end();) {
            Channel& channel = *it->second;
            if (channel.connected && channel.owner == nullptr && channel.deadline <= now) {
                ChannelLog(__LINE__, __func__)
                    .put(2, "Data channel %s: no request claimed it in time", ShortId(channel.id).c_str());
                ends.push_back(channel.end);
                it = channels_.erase(it);
                continue;
            }
            if (channel.connected && channel.owner == nullptr)
                next = std::min(next, channel.deadline);
            ++it;
        }
        // The table may change while the lock is free, so after closing the ends the scan starts
        // again from the top rather than sleeping on a stale next.
        if (!ends.empty()) {
            hold.unlock();
            for (auto& end : ends)
                end->close();
            ends.clear();
            hold.lock();
            continue;
        }
        changed_.wait_until(hold, next);
    }
}

// A later call returns at once. The first one sets stopping_ under the lock, closes the ends so
// that blocked handshakes wake, and then waits for the threads.
void DataChannels::Stop() {
    std::map<std::string, std::shared_ptr<Channel>> channels;
    std::list<Listener> listeners;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        // The swapped-out copies keep the channels alive while their threads finish; a listener
        // that then looks for its id finds an empty table and erases nothing.
        channels.swap(channels_);
        listeners.swap(listeners_);
        // Ends still in their handshake belong to listeners only.
        for (auto& listener : listeners) {
            // No end is missed: a listener stores its end under this lock after checking
            // stopping_, so it is either already here to be closed or the listener leaves its
            // loop.
            if (listener.channel->end)
                listener.channel->end->close();
        }
        // A listener may still be setting its channel's end: read it under
        // the lock too.
        for (auto& [id, channel] : channels) {
            if (channel->end)
                channel->end->close();
        }
    }
    // The joins come after the lock is released, because both the expiry thread and the listeners
    // need it once more before they can end.
    changed_.notify_all();
    expiry_.join();
    for (auto& listener : listeners)
        listener.thread.join();
}

// Includes channels still waiting for their peer, just as the check against kMaxDataChannels does.
std::size_t DataChannels::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return channels_.size();
}

}  // namespace QXL::control
