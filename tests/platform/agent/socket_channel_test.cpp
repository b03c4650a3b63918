// Channel ends over connected sockets: messages in order both ways, close
// ends the peer's receive and wakes a receive of its own that waits, and a
// broken frame ends that channel.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/agent/last_error.h"
#include "platform/agent/message_wire.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "tests/support/temp_dir.h"

namespace {

using QXL::QXLMessage;
using QXL::QXLSocketChannelEnd;

// Drives QXLSocketChannelEnd objects inside one process. Pair joins two ends over a stream socket
// pair; Text puts one string into a message and TextOf takes it out again with the same second
// argument, so the tests can compare plain strings. The first two tests work on such pairs, while
// the last builds its ends from a connecting and an accepted descriptor. A failure shows as a
// nonzero result and, for broken frames, also as the text of getErrorMessage().
struct Pair {
    Pair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        a = std::make_unique<QXLSocketChannelEnd>(ends[0]);
        b = std::make_unique<QXLSocketChannelEnd>(ends[1]);
    }
    std::unique_ptr<QXLSocketChannelEnd> a, b;
};

std::unique_ptr<QXLMessage> Text(const std::string& text) {
    auto message = std::make_unique<QXLMessage>();
    QXL::QXLMessageIterator(*message).putValue(text, 1);
    return message;
}

std::string TextOf(QXLMessage& message) {
    std::string text;
    QXL::QXLMessageIterator(message).getValue(text, 1);
    return text;
}

TEST(SocketChannelTest, MessagesBothWaysAndClose) {
    Pair pair;
    // Both messages are sent before the first receive, so the reader has to cut the byte stream
    // back into separate messages and keep their order.
    ASSERT_EQ(pair.a->send(Text("one")), 0);
    ASSERT_EQ(pair.a->send(Text("two")), 0);
    std::unique_ptr<QXLMessage> got;
    ASSERT_EQ(pair.b->receive(got), 0);
    EXPECT_EQ(TextOf(*got), "one");
    ASSERT_EQ(pair.b->receive(got), 0);
    EXPECT_EQ(TextOf(*got), "two");
    ASSERT_EQ(pair.b->send(Text("back")), 0);
    ASSERT_EQ(pair.a->receive(got), 0);
    EXPECT_EQ(TextOf(*got), "back");

    // A receive waiting on another thread wakes up when its own end closes,
    // and the peer's receive fails.
    std::thread waiting([&] {
        std::unique_ptr<QXLMessage> none;
        EXPECT_NE(pair.a->receive(none), 0);
        EXPECT_EQ(none, nullptr);
    });
    // The pause gives the thread time to block in receive(), so that close() has a waiting call to
    // wake. Without it the close could come first and the wake-up would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.a->close();
    // If close() did not wake the receive, the test would hang here.
    waiting.join();
    EXPECT_NE(pair.b->receive(got), 0);
    EXPECT_NE(pair.a->send(Text("late")), 0);
}

TEST(SocketChannelTest, BrokenFramesEndTheChannel) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string above(4, '\0');
    // A frame begins with its payload length in four bytes, lowest byte first. One more than
    // kMaxFramePayload is the nearest length beyond the limit.
    for (int i = 0; i < 4; ++i)
        above[i] = static_cast<char>(((QXL::wire::kMaxFramePayload + 1) >> (8 * i)) & 0xFF);
    // The explicit length 6 keeps the zero bytes, at which a plain C string would end. In "cut"
    // the prefix promises 16 payload bytes and only 2 follow. In "malformed" the prefix says 2 and
    // 2 follow, so the frame is whole and the message inside it is what fails.
    const Case cases[] = {
        {.name = "above the limit", .bytes = above, .reason = "above the limit"},
        {.name = "cut", .bytes = std::string("\x10\x00\x00\x00\x01\x00", 6), .reason = "inside a frame"},
        {.name = "malformed", .bytes = std::string("\x02\x00\x00\x00\x09\x09", 6),
         .reason = "message header cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        ASSERT_EQ(pair.a->sendBytes(c.bytes), 0);
        // Closing the sender lets the receiver meet the end of the stream; otherwise it could wait
        // for the 14 bytes that the cut frame lacks.
        pair.a->close();
        std::unique_ptr<QXLMessage> got;
        EXPECT_NE(pair.b->receive(got), 0);
        EXPECT_NE(std::string(QXL::getErrorMessage()).find(c.reason), std::string::npos)
            << QXL::getErrorMessage();
        EXPECT_TRUE(pair.b->isClosed());
    }
}

TEST(SocketChannelTest, AddressesListenAndConnect) {
    test::TempDir scratch("qva_socket");
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {.text = "unix:" + scratch / "s", .valid = true},
        {.text = "tcp:127.0.0.1:0", .valid = true},
        {.text = "tcp:10.0.0.1:80", .valid = false},
        {.text = "tcp:127.0.0.1:70000", .valid = false},
        {.text = "unix:", .valid = false},
        {.text = "http://x", .valid = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QXL::SocketAddress address;
        std::string why;
        ASSERT_EQ(QXL::parseSocketAddress(c.text, address, why), c.valid) << why;
        if (!c.valid)
            continue;
        const int listening = QXL::listenOn(address, why);
        ASSERT_GE(listening, 0) << why;
        if (address.kind == QXL::SocketAddress::Kind::Unix) {
            struct stat status;
            ASSERT_EQ(::stat(address.path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);  // owner-only
        } else {
            // Port 0 asks the kernel to choose a port. listenOn must write the chosen one back
            // into address, because connectTo uses the same object next.
            EXPECT_NE(address.port, 0);
        }
        // One thread can connect first and accept afterwards, since the kernel completes the
        // connection into the listening socket's queue.
        const int connected = QXL::connectTo(address, why);
        ASSERT_GE(connected, 0) << why;
        const int accepted = QXL::acceptOn(listening, address);
        ASSERT_GE(accepted, 0);
        QXLSocketChannelEnd client(connected), server(accepted);
        ASSERT_EQ(client.send(Text("hello")), 0);
        std::unique_ptr<QXLMessage> got;
        ASSERT_EQ(server.receive(got), 0);
        EXPECT_EQ(TextOf(*got), "hello");
        ::close(listening);
    }
}

}  // namespace
