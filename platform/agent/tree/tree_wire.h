// The wire form of the agent's message trees, shared by their writer and
// reader. The reference is docs/agent-messages.md.
//
// All numbers are little-endian; a "string" is a u32 length, then the bytes.
//
//   frame      u32 payload length (at most kMaxTreePayload), then the payload
//   payload    u8 kTreeFormat, then the root node; nothing may follow it
//   node       key, value, marks, attributes, children:
//     key        u8 kKeyTag, i32 tag  |  u8 kKeyName, string name
//     value      u8 type, then by type:
//                  kTypeNone   nothing        kTypeInt32  i32
//                  kTypeInt64  i64            kTypeBool   u8 0 or 1
//                  kTypeText   string         kTypeBytes  string (raw bytes)
//     marks      u8 bits, then for each bit set, in bit order:
//                  kMarkNamespaceId   i32 (not 0)
//                  kMarkNamespaceText string (not empty)
//                  kMarkTypeId        i32 namespace id, i32 type id (not both 0)
//                  kMarkTypeText      string namespace, string type (not both empty)
//                  kMarkItemNamespaceType string (not empty)
//     attributes u32 count (at most kMaxAttributes), then name and text strings
//     children   u32 count (at most kMaxChildren), then the child nodes
//
// Bounds: the payload length, the depth of nesting (the root is at depth 0,
// no node deeper than kMaxDepth), the children of one node, the nodes of one
// tree (kMaxNodes) and the attributes of one node. Each count and length is
// checked against its bound and against the bytes left before anything is
// allocated for it. The root's key is tag 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QXL::treewire {

inline constexpr std::uint8_t kTreeFormat = 2;

inline constexpr std::uint8_t kKeyTag = 'T';
inline constexpr std::uint8_t kKeyName = 'N';

inline constexpr std::uint8_t kTypeNone = 'n';
inline constexpr std::uint8_t kTypeInt32 = 'i';
inline constexpr std::uint8_t kTypeInt64 = 'l';
inline constexpr std::uint8_t kTypeBool = 'o';
inline constexpr std::uint8_t kTypeText = 's';
inline constexpr std::uint8_t kTypeBytes = 'b';

inline constexpr std::uint8_t kMarkNamespaceId = 0x01;
inline constexpr std::uint8_t kMarkNamespaceText = 0x02;
inline constexpr std::uint8_t kMarkTypeId = 0x04;
inline constexpr std::uint8_t kMarkTypeText = 0x08;
inline constexpr std::uint8_t kMarkItemNamespaceType = 0x10;
inline constexpr std::uint8_t kMarksKnown = 0x1F;

inline constexpr std::size_t kFrameHeaderSize = 4;
// Requests, answers and data blocks of the operators are small; 16 MiB leaves
// room for the largest data block with its tree around it.
inline constexpr std::uint32_t kMaxTreePayload = 16u << 20;
inline constexpr std::uint32_t kMaxDepth = 32;
inline constexpr std::uint32_t kMaxChildren = 16384;
inline constexpr std::uint32_t kMaxNodes = 65536;
inline constexpr std::uint32_t kMaxAttributes = 256;

// The fewest bytes a node takes: a tag key, no value, no marks, two zero
// counts. A count of children that the bytes left cannot hold is refused.
inline constexpr std::size_t kMinNodeSize = 1 + 4 + 1 + 1 + 4 + 4;
inline constexpr std::size_t kMinAttributeSize = 4 + 4;

}  // namespace QXL::treewire
