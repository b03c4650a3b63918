/*
 * Moves length-prefixed frames over a stream socket, one whole frame per call. Reading takes the
 * fixed-size header, decodes the payload length from it, then takes exactly that many bytes and
 * decodes them into a tree; writing encodes the tree first and then sends until every byte is
 * taken. Nothing is kept between calls, so calls that read, or calls that write, the same
 * descriptor must not overlap.
 */
#include "platform/agent/control/control_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace QXL::control {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

// Reads exactly size bytes (appending to out); Ok, Closed (nothing read and
// at_start), Cut, Timeout or Failed.
ReadResult ReadExactly(int descriptor, std::size_t size, std::string& out, bool at_start,
                       std::chrono::milliseconds idle, std::string& why) {
    std::size_t done = 0;
    char piece[kReadPiece];
    while (done < size) {
        pollfd waiting{descriptor, POLLIN, 0};
        // The idle time starts anew on each pass, so it bounds the silence between two pieces, not
        // the time for the whole frame.
        const int ready = ::poll(&waiting, 1, static_cast<int>(idle.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            why = std::string("poll: ") + std::strerror(errno);
            return ReadResult::Failed;
        }
        if (ready == 0) {
            why = "nothing received for the idle time";
            return ReadResult::Timeout;
        }
        // Asking for no more than is missing leaves the next frame's bytes in the socket. 150,000
        // bytes take at least three passes: 65,536, 65,536 and 18,928.
        const ssize_t got = ::recv(descriptor, piece, std::min(size - done, sizeof piece), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            why = std::string("receive: ") + std::strerror(errno);
            return ReadResult::Failed;
        }
        if (got == 0) {
            if (at_start && done == 0) {
                why = "the connection ended";
                return ReadResult::Closed;
            }
            why = "the frame was cut short";
            return ReadResult::Cut;
        }
        out.append(piece, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
    return ReadResult::Ok;
}

}  // namespace

ReadResult readTreeFrame(int descriptor, QXLMessageTree& tree, std::chrono::milliseconds idle,
                         std::string& why) {
    std::string header;
    ReadResult result = ReadExactly(descriptor, treewire::kFrameHeaderSize, header, true, idle, why);
    if (result != ReadResult::Ok)
        return result;
    std::uint32_t length = 0;
    // The payload stays unread here, so the stream no longer stands at the start of a frame and
    // the caller has to end the connection.
    if (!decodeTreeFrameLength(reinterpret_cast<const unsigned char*>(header.data()), length, why))
        return ReadResult::TooLong;
    std::string payload;
    result = ReadExactly(descriptor, length, payload, false, idle, why);
    if (result == ReadResult::Closed)
        result = ReadResult::Cut;
    if (result != ReadResult::Ok)
        return result;
    if (!decodeTreePayload(payload.data(), payload.size(), tree, why))
        return ReadResult::Malformed;
    return ReadResult::Ok;
}

bool writeBytes(int descriptor, const std::string& bytes, std::string& why) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by
        // default ends the process. One send may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            why = std::string("send: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool writeTreeFrame(int descriptor, const QXLMessageTree& tree, std::string& why) {
    std::string frame;
    // A tree that cannot be encoded fails before any byte goes out.
    if (!encodeTreeFrame(tree, frame, why))
        return false;
    return writeBytes(descriptor, frame, why);
}

}  // namespace QXL::control
