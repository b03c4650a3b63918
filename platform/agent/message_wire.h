// The wire form of the agent's messages, shared by their writer and reader.
// The reference is docs/node-file-channel.md ("Frames and messages").
//
// All numbers are little-endian.
//
//   frame        u32 payload length (at most kMaxFramePayload), then the payload
//   payload      u8  kMessageFormat
//                i32 first message setting, i32 second message setting
//                u32 number of values (at most kMaxMessageValues)
//                the values, in order
//   value        i32 tag, u8 type, then by type:
//                  kTypeInt32  4 bytes          kTypeInt64  8 bytes
//                  kTypeText   u32 length, the bytes
//                  kTypeBytes  u32 length, the bytes (raw, never re-encoded)
//                  kTypeEmpty  nothing
//
// The frame length is read and checked before anything is allocated for the
// payload; a payload is read only as a whole and must be used up exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QXL::wire {

inline constexpr std::uint8_t kMessageFormat = 1;

inline constexpr std::uint8_t kTypeInt32 = 'i';
inline constexpr std::uint8_t kTypeInt64 = 'l';
inline constexpr std::uint8_t kTypeText = 's';
inline constexpr std::uint8_t kTypeBytes = 'b';
inline constexpr std::uint8_t kTypeEmpty = 'e';

inline constexpr std::size_t kFrameHeaderSize = 4;
// 15 MiB of file data (the most one read of the node file channel carries)
// and 64 KiB for the rest of the message.
inline constexpr std::uint32_t kMaxFramePayload = 0xF00000 + 0x10000;
// Each value costs memory beyond its bytes; a frame holds at most this many.
inline constexpr std::uint32_t kMaxMessageValues = 4096;

inline constexpr std::size_t kPayloadHeaderSize = 1 + 4 + 4 + 4;
inline constexpr std::size_t kValueHeaderSize = 4 + 1;

}  // namespace QXL::wire
