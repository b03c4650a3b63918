// A plug-in for the data-channel tests: the operator "channel_probe", which
// moves bytes over the request's data channel, so that two node processes
// can be shown exchanging them without the real operators.
//
//   "send"     sends one message per value under tag 1 of the request
//              message (its bytes under tag 1), then waits for the peer's
//              acknowledgement and answers its count under tag 2
//   "receive"  receives the number of messages under tag 2, keeps their
//              bytes in the operator, acknowledges with the count, and
//              answers the bytes under tag 1
//   "kept"     answers, under tag 1, what earlier "receive" calls of this
//              operator kept (the operator lives as long as its request)
//   "drain"    waits until the peer closes the channel (code 0) or sends
//              anything (code -1)
// Without a data channel every command answers 407.
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"

namespace {

constexpr int kTagData = 1;
constexpr int kTagCount = 2;
constexpr int kMaxMessages = 1000;

class ChannelProbe : public QXL::QXLHaulControlOperatorPrototype {
  public:
    ChannelProbe() {
        static const QXL::scalarPair<const char*, QXLOpMethodInfo> commands[] = {
            {"send", {static_cast<Handler>(&ChannelProbe::send), 0, nullptr}},
            {"receive", {static_cast<Handler>(&ChannelProbe::receive), 0, nullptr}},
            {"kept", {static_cast<Handler>(&ChannelProbe::kept), 0, nullptr}},
            {"drain", {static_cast<Handler>(&ChannelProbe::drain), 0, nullptr}},
            {"", {nullptr, 0, nullptr}},
        };
        fillCommands(commands);
    }

  private:
    static void Answer(QXL::QXLRequestLocal& request, const std::vector<std::string>& data, int count) {
        request.endCommandWithAnswer({0, ""}, [&](QXL::QXLMessageTree& answer) {
            QXL::QXLTreeIterator cursor = answer.getIterator();
            for (const std::string& bytes : data) {
                cursor.addChild(kTagData);
                cursor.putValueBase64(bytes, 0);
                cursor.leave();
            }
            if (count >= 0)
                cursor.putValue(count, kTagCount);
            return 0;
        });
    }

    QXL::QXLChannelEndSP Channel(QXL::QXLRequestLocal& request) {
        QXL::QXLChannelEndSP channel = getPhysHandle(request);
        if (!channel)
            addError(request, QXL::kErrorDataChannel);
        return channel;
    }

    void send(QXL::QXLRequestLocal& request) {
        QXL::QXLChannelEndSP channel = Channel(request);
        if (!channel)
            return;
        for (const auto& child : request.message().root().children) {
            if (!child->keyIs(kTagData))
                continue;
            auto message = std::make_unique<QXL::QXLMessage>();
            QXL::QXLMessageIterator(*message).putValueBase64(child->bytes, kTagData);
            if (channel->send(std::move(message)) != 0) {
                request.endCommand({-1, ""});
                return;
            }
        }
        std::unique_ptr<QXL::QXLMessage> ack;
        int count = -1;
        if (channel->receive(ack) != 0 || QXL::QXLMessageIterator(*ack).getValue(count, kTagCount) != 0) {
            request.endCommand({-1, ""});
            return;
        }
        Answer(request, {}, count);
    }

    void receive(QXL::QXLRequestLocal& request) {
        QXL::QXLChannelEndSP channel = Channel(request);
        if (!channel)
            return;
        int wanted = 0;
        if (request.message().getIterator().getValue(wanted, kTagCount) != 0 || wanted < 0 ||
            wanted > kMaxMessages) {
            addError(request, QXL::kErrorParamRequired);
            return;
        }
        std::vector<std::string> data;
        for (int i = 0; i < wanted; ++i) {
            std::unique_ptr<QXL::QXLMessage> message;
            std::string bytes;
            if (channel->receive(message) != 0 ||
                QXL::QXLMessageIterator(*message).getValueBase64(bytes, kTagData) != 0) {
                request.endCommand({-1, ""});
                return;
            }
            data.push_back(bytes);
        }
        kept_.insert(kept_.end(), data.begin(), data.end());
        auto ack = std::make_unique<QXL::QXLMessage>();
        QXL::QXLMessageIterator(*ack).putValue(wanted, kTagCount);
        if (channel->send(std::move(ack)) != 0) {
            request.endCommand({-1, ""});
            return;
        }
        Answer(request, data, -1);
    }

    void kept(QXL::QXLRequestLocal& request) { Answer(request, kept_, -1); }

    void drain(QXL::QXLRequestLocal& request) {
        QXL::QXLChannelEndSP channel = Channel(request);
        if (!channel)
            return;
        std::unique_ptr<QXL::QXLMessage> message;
        if (channel->receive(message) == 0) {
            QXL::setErrorMessage("%s", "the peer sent a message");
            request.endCommand({-1, ""});
            return;
        }
        QXL::setErrorMessage("%s", "");
        request.endCommand({0, ""});
    }

    std::vector<std::string> kept_;
};

QXL::intrusive_ptr<QXL::QXLOpFactory> channel_probe_factory =
    QXL::newOperatorFactory<ChannelProbe, 10, 20, 4, true>("channel_probe", "", 0);

}  // namespace

extern "C" __attribute__((visibility("default"))) int initQXLPlugIn() {
    return 0;
}

extern "C" __attribute__((visibility("default"))) int finiQXLPlugIn() {
    return 0;
}
