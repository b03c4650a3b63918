// The handshake that turns a connection between two nodes into a data
// channel (data_channels.h; reference: docs/agent-control.md, "Data
// channels"). It uses the flat messages of the node file channel
// (platform/agent/message_wire.h), which the channel then carries.
//
//   connecting node                      listening node
//   hello: kTagHelloId text        ->
//                                  <-    answer: kTagAnswerCode int32 (0, or
//                                        kErrorDataChannel), kTagAnswerText text
//
// After an answer of 0 the connection is the data channel; after any other
// answer the listening node closes it.
#pragma once

#include <chrono>
#include <cstddef>

namespace QXL::control {

inline constexpr int kTagHelloId = 3040;
inline constexpr int kTagAnswerCode = 3041;
inline constexpr int kTagAnswerText = 3042;

// An id: 128 random bits as 32 lowercase hexadecimal digits.
inline constexpr std::size_t kChannelIdBytes = 16;
inline constexpr std::size_t kChannelIdLength = 2 * kChannelIdBytes;

// How long the handshake may take on either side.
inline constexpr std::chrono::milliseconds kHandshakeTimeout = std::chrono::seconds(5);
// Channels one node keeps at once (listening, connected or claimed).
inline constexpr std::size_t kMaxDataChannels = 64;

}  // namespace QXL::control
