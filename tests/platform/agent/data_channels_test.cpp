// Data channels between two nodes, both sides in this process: the
// handshake with its one-time id, claims by requests, the end of a request,
// and the channels that nobody connects or claims.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/agent/control/data_channels.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/message.h"
#include "tests/support/temp_dir.h"

namespace {

using QXL::control::DataChannels;
using QXL::control::DataChannelSettings;

QXL::SocketAddress ControlAt(const std::string& folder, bool tcp) {
    QXL::SocketAddress address;
    if (tcp) {
        address.kind = QXL::SocketAddress::Kind::Tcp;
    } else {
        address.path = folder + "/control.sock";
    }
    return address;
}

// Polls until the condition holds, at most seconds.
template <class Condition>
bool Eventually(Condition condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int SendText(QXL::QXLChannelEndPrototype& end, const std::string& text) {
    auto message = std::make_unique<QXL::QXLMessage>();
    QXL::QXLMessageIterator(*message).putValueBase64(text, 1);
    return end.send(std::move(message));
}

std::string ReceiveText(QXL::QXLChannelEndPrototype& end) {
    std::unique_ptr<QXL::QXLMessage> message;
    std::string text;
    if (end.receive(message) != 0 || QXL::QXLMessageIterator(*message).getValueBase64(text, 1) != 0)
        return "<nothing>";
    return text;
}

// Two nodes: b listens, c connects.
struct NodePair {
    explicit NodePair(bool tcp, DataChannelSettings settings = {})
        : b(ControlAt(folder_b.Path(), tcp), settings), c(ControlAt(folder_c.Path(), tcp), settings) {}
    // Listens on b and connects c; the id.
    std::string Open() {
        std::string id, where;
        EXPECT_EQ(b.Listen(id, where).code, 0);
        const QXL::QXLRequestErrorData connected = c.Connect(id, where);
        EXPECT_EQ(connected.code, 0) << connected.text;
        return id;
    }
    test::TempDir folder_b, folder_c;
    DataChannels b, c;
};

const int kRequestB = 0, kRequestC = 0, kOtherRequest = 0;

TEST(DataChannelTest, BothRequestsExchangeBytesAndTheEndOfOneEndsThePeersChannel) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "loopback" : "unix socket");
        NodePair nodes(tcp);
        const std::string id = nodes.Open();
        EXPECT_EQ(id.size(), 32u);
        QXL::QXLChannelEndSP end_b, end_c, again;
        ASSERT_EQ(nodes.b.Claim(id, &kRequestB, end_b).code, 0);
        ASSERT_EQ(nodes.c.Claim(id, &kRequestC, end_c).code, 0);
        // The same request may name the channel in each of its calls.
        ASSERT_EQ(nodes.b.Claim(id, &kRequestB, again).code, 0);
        EXPECT_EQ(again, end_b);

        const std::string binary("\0\xff\n bytes", 9);
        ASSERT_EQ(SendText(*end_c, binary), 0);
        EXPECT_EQ(ReceiveText(*end_b), binary);
        ASSERT_EQ(SendText(*end_b, "back"), 0);
        EXPECT_EQ(ReceiveText(*end_c), "back");

        // The backup node's request ends: its end closes and is forgotten,
        // and the container node's request sees the channel end.
        nodes.b.Release(&kRequestB);
        EXPECT_TRUE(end_b->isClosed());
        EXPECT_EQ(ReceiveText(*end_c), "<nothing>");
        EXPECT_EQ(nodes.b.Count(), 0u);
        const QXL::QXLRequestErrorData gone = nodes.b.Claim(id, &kRequestB, again);
        EXPECT_EQ(gone.code, QXL::kErrorDataChannel);
        EXPECT_EQ(gone.text, "unknown data channel");
        nodes.c.Release(&kRequestC);
        EXPECT_EQ(nodes.c.Count(), 0u);
    }
}

TEST(DataChannelTest, WrongIdsAndOtherRequestsAreRefused) {
    NodePair nodes(false);
    std::string id, where;
    ASSERT_EQ(nodes.b.Listen(id, where).code, 0);
    EXPECT_EQ(where.rfind("unix:" + nodes.folder_b.Path() + "/data-", 0), 0u) << where;

    std::string wrong = id;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string id;
        std::string where;
        const char* text;  // the start of the refusal
    };
    const Case cases[] = {
        {.name = "another id", .id = wrong, .where = where, .text = "refused by the listening node: wrong data channel id"},
        {.name = "not an id", .id = id.substr(1), .where = where, .text = "malformed data channel id"},
        {.name = "upper-case digits", .id = std::string(32, 'A'), .where = where, .text = "malformed data channel id"},
        {.name = "another host", .id = id, .where = "tcp:10.0.0.1:9", .text = ""},
    };
    for (const Case& c : cases) {
        const QXL::QXLRequestErrorData refused = nodes.c.Connect(c.id, c.where);
        EXPECT_EQ(refused.code, QXL::kErrorDataChannel) << c.name;
        EXPECT_EQ(refused.text.rfind(c.text, 0), 0u) << c.name << ": " << refused.text;
    }
    EXPECT_EQ(nodes.c.Count(), 0u);

    // The listening node still waits for the right id after the refusals.
    ASSERT_EQ(nodes.c.Connect(id, where).code, 0);
    // The id served one connection: the listener is gone, and the node that
    // connected has the id in use.
    test::TempDir folder_d;
    DataChannels d(ControlAt(folder_d.Path(), false), {});
    EXPECT_EQ(d.Connect(id, where).code, QXL::kErrorDataChannel);
    EXPECT_EQ(nodes.c.Connect(id, where).text, "the data channel is in use on this node");

    // A request claims the end; another request of the same node cannot.
    QXL::QXLChannelEndSP end, other;
    ASSERT_EQ(nodes.b.Claim(id, &kRequestB, end).code, 0);
    const QXL::QXLRequestErrorData taken = nodes.b.Claim(id, &kOtherRequest, other);
    EXPECT_EQ(taken.code, QXL::kErrorDataChannel);
    EXPECT_EQ(taken.text, "the data channel belongs to another request");
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(nodes.b.Claim(std::string(32, '0'), &kRequestB, other).text, "unknown data channel");
}

TEST(DataChannelTest, ChannelsNobodyConnectsOrClaimsAreClosedInTime) {
    DataChannelSettings settings;
    settings.claim_timeout = std::chrono::milliseconds(300);
    NodePair nodes(false, settings);

    // Nobody connects: the listener goes, and so does its socket file.
    std::string id, where;
    ASSERT_EQ(nodes.b.Listen(id, where).code, 0);
    EXPECT_EQ(nodes.b.Count(), 1u);
    EXPECT_TRUE(Eventually([&] { return nodes.b.Count() == 0; }));
    EXPECT_EQ(nodes.c.Connect(id, where).code, QXL::kErrorDataChannel);
    EXPECT_NE(::access(where.substr(5).c_str(), F_OK), 0) << where;

    // Connected, but no request claims either end.
    const std::string unclaimed = nodes.Open();
    EXPECT_EQ(nodes.b.Count(), 1u);
    EXPECT_EQ(nodes.c.Count(), 1u);
    EXPECT_TRUE(Eventually([&] { return nodes.b.Count() == 0 && nodes.c.Count() == 0; }));
    QXL::QXLChannelEndSP end;
    EXPECT_EQ(nodes.b.Claim(unclaimed, &kRequestB, end).text, "unknown data channel");

    // A claimed end stays however long its request works.
    const std::string claimed = nodes.Open();
    ASSERT_EQ(nodes.b.Claim(claimed, &kRequestB, end).code, 0);
    std::this_thread::sleep_for(settings.claim_timeout * 2);
    EXPECT_EQ(nodes.b.Count(), 1u);
    EXPECT_FALSE(end->isClosed());
}

TEST(DataChannelTest, StopClosesClaimedEndsAndRefusesWhatFollows) {
    NodePair nodes(true);
    const std::string id = nodes.Open();
    QXL::QXLChannelEndSP end_b, end_c;
    ASSERT_EQ(nodes.b.Claim(id, &kRequestB, end_b).code, 0);
    ASSERT_EQ(nodes.c.Claim(id, &kRequestC, end_c).code, 0);
    // A receive waiting on the container node wakes when the backup node stops.
    std::string received;
    std::thread waiting([&] { received = ReceiveText(*end_c); });
    std::string pending_id, pending_where;
    ASSERT_EQ(nodes.b.Listen(pending_id, pending_where).code, 0);
    nodes.b.Stop();
    waiting.join();
    EXPECT_EQ(received, "<nothing>");
    EXPECT_TRUE(end_b->isClosed());
    std::string id2, where2;
    EXPECT_EQ(nodes.b.Listen(id2, where2).text, "the node is stopping");
    EXPECT_EQ(nodes.c.Connect(pending_id, pending_where).code, QXL::kErrorDataChannel);
}

}  // namespace
