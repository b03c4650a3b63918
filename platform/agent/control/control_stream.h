// Message-tree frames over a connected stream socket, for the control
// connection.
//
// A read waits at most the idle time for each piece of the frame; the
// length field is checked against the tree's bound before anything is kept
// for the payload, and the payload grows only as its bytes arrive, so a
// client that announces a large frame and sends nothing costs nothing.
#pragma once

#include <chrono>
#include <string>

#include "platform/agent/tree/message_tree.h"

namespace QXL::control {

enum class ReadResult {
    Ok,
    Closed,     // the peer ended the connection before a frame began
    Cut,        // it ended inside a frame
    TooLong,    // the length field is above the bound
    Malformed,  // the payload is not a tree within the bounds
    Timeout,    // nothing for the idle time
    Failed,     // the socket failed (or was shut down here)
};

ReadResult readTreeFrame(int descriptor, QXLMessageTree& tree, std::chrono::milliseconds idle,
                         std::string& why);
// The whole frame, or false with the reason (a tree beyond the bounds, a
// peer gone).
bool writeTreeFrame(int descriptor, const QXLMessageTree& tree, std::string& why);
// Raw bytes (a test or agent-run --raw sends a frame as it stands).
bool writeBytes(int descriptor, const std::string& bytes, std::string& why);

}  // namespace QXL::control
