#include "platform/agent/socket_channel.h"

#include <malloc.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/agent/last_error.h"
#include "platform/agent/message_codec.h"
#include "platform/agent/message_wire.h"

namespace QXL {

namespace {

// Socket buffers that take a whole frame of file data (a 4 MiB volume piece,
// a read of up to 15 MiB in a few steps): each frame then crosses in a few
// wake-ups of either end instead of dozens, which on a busy machine costs
// more than the copying. Above the system's limit only a privileged process
// gets them (the FORCE options); others keep what the system grants.
constexpr int kSocketBuffer = 8 << 20;

void EnlargeBuffer(int descriptor, int force, int plain) {
    if (::setsockopt(descriptor, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        (void)::setsockopt(descriptor, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
}

}  // namespace

void keepFrameMemory() {
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

QXLSocketChannelEnd::QXLSocketChannelEnd(int descriptor, std::chrono::milliseconds idle) noexcept
    : descriptor_(descriptor) {
    setIdleTimeout(idle);
    if (descriptor_ < 0)
        return;
    EnlargeBuffer(descriptor_, SO_SNDBUFFORCE, SO_SNDBUF);
    EnlargeBuffer(descriptor_, SO_RCVBUFFORCE, SO_RCVBUF);
}

void QXLSocketChannelEnd::setIdleTimeout(std::chrono::milliseconds idle) noexcept {
    idle_ = std::max(idle, std::chrono::milliseconds(1));
    if (descriptor_ < 0)
        return;
    // A send the peer takes nothing of for the idle timeout fails (EAGAIN).
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(idle_.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(idle_.count() % 1000 * 1000);
    (void)::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

QXLSocketChannelEnd::~QXLSocketChannelEnd() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void QXLSocketChannelEnd::close() {
    if (!closed_.exchange(true, std::memory_order_acq_rel))
        ::shutdown(descriptor_, SHUT_RDWR);
}

int QXLSocketChannelEnd::fail(const char* what, int error_number) {
    if (error_number != 0) {
        setErrorMessage("%s: %s", what, std::strerror(error_number));
    } else {
        setErrorMessage("%s", what);
    }
    close();
    return -1;
}

int QXLSocketChannelEnd::failReceive() {
    if (errno == ETIMEDOUT)
        return fail("the peer sent nothing within the idle timeout", 0);
    return errno != 0 ? fail("receiving from the peer failed", errno)
                      : fail("the channel ended inside a frame", 0);
}

int QXLSocketChannelEnd::sendBytes(std::string_view bytes) {
    if (isClosed())
        return fail("the channel is closed", 0);
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t sent = ::send(descriptor_, next, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail("the peer took nothing within the idle timeout", 0);
            return fail("sending to the peer failed", errno);
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return 0;
}

int QXLSocketChannelEnd::sendPieces(const std::vector<FramePiece>& pieces) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const FramePiece& piece : pieces)
        vectors.push_back({const_cast<char*>(piece.data), piece.size});
    std::size_t next = 0;
    while (next < vectors.size()) {
        msghdr header{};
        header.msg_iov = vectors.data() + next;
        header.msg_iovlen = std::min<std::size_t>(vectors.size() - next, IOV_MAX);
        ssize_t sent = ::sendmsg(descriptor_, &header, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail("the peer took nothing within the idle timeout", 0);
            return fail("sending to the peer failed", errno);
        }
        // Past what went out: whole pieces, then into the next one.
        while (next < vectors.size() && static_cast<std::size_t>(sent) >= vectors[next].iov_len) {
            sent -= static_cast<ssize_t>(vectors[next].iov_len);
            ++next;
        }
        if (sent > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + sent;
            vectors[next].iov_len -= static_cast<std::size_t>(sent);
        }
    }
    return 0;
}

int QXLSocketChannelEnd::send(std::unique_ptr<QXLMessage> message) {
    if (message == nullptr)
        return fail("no message to send", 0);
    if (isClosed())
        return fail("the channel is closed", 0);
    std::string framing;
    std::vector<FramePiece> pieces;
    std::string why;
    if (!encodeFramePieces(*message, framing, pieces, why)) {
        setErrorMessage("%s", why.c_str());
        return -1;  // the message was not sent; the channel stays usable
    }
    return sendPieces(pieces);  // the message goes when it has been sent
}

int QXLSocketChannelEnd::readExactly(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    const int wait_ms = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(idle_.count(), 0x7FFFFFFF));
    while (got < size) {
        // Wait for the next bytes, at most the idle timeout; a close here
        // (shutdown) wakes the wait, and the recv then sees the end.
        pollfd ready{descriptor_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (polled == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t read = ::recv(descriptor_, buffer + got, size - got, 0);
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (read == 0) {
            errno = 0;
            return got == 0 ? 0 : -1;
        }
        got += static_cast<std::size_t>(read);
    }
    return 1;
}

int QXLSocketChannelEnd::receive(std::unique_ptr<QXLMessage>& message) {
    message.reset();
    if (isClosed())
        return fail("the channel is closed", 0);
    unsigned char header[wire::kFrameHeaderSize];
    std::size_t got = 0;
    const int head = readExactly(reinterpret_cast<char*>(header), sizeof header, got);
    if (head <= 0) {
        if (isClosed())
            return fail("the channel is closed", 0);
        if (head == 0)
            return fail("the peer closed the channel", 0);
        return failReceive();
    }
    std::uint32_t length = 0;
    std::string why;
    if (!decodeFrameLength(header, length, why))
        return fail(why.c_str(), 0);
    if (length > payload_room_) {
        payload_.reset(new char[length]);
        payload_room_ = length;
    }
    if (readExactly(payload_.get(), length, got) != 1 && length != 0) {
        if (isClosed())
            return fail("the channel is closed", 0);
        return failReceive();
    }
    auto received = std::make_unique<QXLMessage>();
    if (!decodePayload(payload_.get(), length, *received, why))
        return fail(why.c_str(), 0);
    message = std::move(received);
    return 0;
}

}  // namespace QXL
