// Message trees to and from their wire form (platform/agent/tree/tree_wire.h).
//
// The decoder reads input from anywhere (a control connection, a peer): it
// checks every count, length and the depth against their bounds and against
// what is left before it allocates or recurses, and refuses a payload that is
// not used up exactly; a tree that was read therefore encodes back to the
// same bytes. The encoder refuses a tree beyond the same bounds, so that
// nothing this side sends is refused by the reader for its shape or size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/agent/tree/message_tree.h"

namespace QXL {

// Appends the frame of the tree (length and payload) to out. False, with out
// unchanged and the reason in why, when the tree is beyond a bound.
[[nodiscard]] bool encodeTreeFrame(const QXLMessageTree& tree, std::string& out, std::string& why);

// Reads a frame's length field (treewire::kFrameHeaderSize bytes). False,
// with the reason in why, when it is above treewire::kMaxTreePayload.
[[nodiscard]] bool decodeTreeFrameLength(const unsigned char* header, std::uint32_t& length,
                                         std::string& why);

// Builds the tree of one payload. False, with the reason in why, when the
// payload is malformed or beyond a bound; tree is then left empty.
[[nodiscard]] bool decodeTreePayload(const char* data, std::size_t size, QXLMessageTree& tree,
                                     std::string& why);

}  // namespace QXL
