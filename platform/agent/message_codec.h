// Messages to and from their wire form (platform/agent/message_wire.h).
//
// The decoder reads input from anywhere (the peer node): it checks every
// count and length against what is left before it uses it, and refuses a
// payload that is not used up exactly. The encoder refuses a message whose
// payload would exceed the frame limit, so that nothing this side sends is
// refused by a peer for its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/agent/message.h"

namespace QXL {

// Appends the frame of the message (length and payload) to out. False, with
// out unchanged and the reason in why, when the payload would exceed
// wire::kMaxFramePayload or the message holds more than wire::kMaxMessageValues
// values.
bool encodeFrame(const QXLMessage& message, std::string& out, std::string& why);

// The same frame as pieces to send one after the other, so that file data is
// not copied once more: framing receives the bytes the codec writes itself
// (lengths, tags, types, numbers), and the pieces point into it and, for the
// contents of texts and bytes, into the message. Valid while both are
// unchanged.
struct FramePiece {
    const char* data;
    std::size_t size;
};
bool encodeFramePieces(const QXLMessage& message, std::string& framing,
                       std::vector<FramePiece>& pieces, std::string& why);

// Reads a frame's length field (4 bytes). False, with the reason in why, when
// it is above wire::kMaxFramePayload.
bool decodeFrameLength(const unsigned char* header, std::uint32_t& length, std::string& why);

// Builds the message of one payload. False, with the reason in why, when the
// payload is malformed; message is then left empty.
bool decodePayload(const char* data, std::size_t size, QXLMessage& message, std::string& why);

}  // namespace QXL
