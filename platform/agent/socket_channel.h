// A channel end over a connected stream socket (a Unix socket, or TCP on the
// loopback address), carrying one frame per message (platform/agent/
// message_wire.h).
//
// A frame whose length is above the limit, or that ends before its length,
// or whose payload is malformed, ends the channel: what follows it on the
// stream cannot be trusted. Nothing is allocated for a payload before its
// length has been checked.
//
// close shuts the socket down (the peer's receive then sees the end, and a
// receive waiting here wakes up); the descriptor itself is closed by the
// destructor, so no other thread can meet a reused descriptor number.
//
// A silent peer cannot hold an end for ever: a receive that gets no byte for
// the idle timeout, and a send that the peer takes nothing of for as long,
// fail as a lost channel does (and close the end). The timeout is long by
// default, since a peer may work a while between two messages (the backup
// node waits while the container node packs a large file); tools and tests
// that must not wait that long give a shorter one.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/agent/channel_end.h"
#include "platform/agent/message_codec.h"

namespace QXL {

// The idle timeout of a channel end unless its maker gives another.
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::minutes(15);

class QXLSocketChannelEnd : public QXLChannelEndPrototype {
  public:
    // Takes the connected socket over; idle: see above (at least 1 ms).
    explicit QXLSocketChannelEnd(int descriptor,
                                 std::chrono::milliseconds idle = kDefaultIdleTimeout) noexcept;
    ~QXLSocketChannelEnd() override;

    int send(std::unique_ptr<QXLMessage> message) override;
    int receive(std::unique_ptr<QXLMessage>& message) override;
    void close() override;
    bool isClosed() const override { return closed_.load(std::memory_order_acquire); }

    // Changes the idle timeout (at least 1 ms): a data channel's handshake
    // waits seconds, its transfers minutes. Only before the end is handed to
    // the threads that use it.
    void setIdleTimeout(std::chrono::milliseconds idle) noexcept;

    // Sends bytes as they are, outside any frame: for test peers that send
    // damaged frames on purpose. 0 when all were sent.
    int sendBytes(std::string_view bytes);

  private:
    // Reads exactly size bytes; 1 when they came, 0 at the end of the stream
    // before the first byte, -1 otherwise (errno kept; ETIMEDOUT when the
    // peer sent nothing for the idle timeout).
    int readExactly(char* buffer, std::size_t size, std::size_t& got);
    int fail(const char* what, int error_number);
    int failReceive();
    // Sends the pieces in order, as one stream of bytes.
    int sendPieces(const std::vector<FramePiece>& pieces);

    int descriptor_;
    std::chrono::milliseconds idle_{kDefaultIdleTimeout};
    // The payload of the frame being received, kept for the next frames
    // (at most wire::kMaxFramePayload): fresh room for every frame of file
    // data would fault its pages in each time.
    std::unique_ptr<char[]> payload_;
    std::size_t payload_room_ = 0;
    std::atomic<bool> closed_{false};
};

// For a program that carries file data over channels, called once at its
// start. Frames of file data are megabytes each and come and go with every
// request; by default the C library gives each such block back to the system
// when it is freed and the next one faults every page in again, which costs
// more than the data's copies (most on a virtual machine). Afterwards blocks
// up to 32 MiB come from the heap, and freed memory is kept for the next
// frames (up to 128 MiB above what is in use) instead of being handed back.
void keepFrameMemory();

}  // namespace QXL
