// The layout of a magic directory's index file ("._qxlnk_."), as the
// container file system stores it: an 8-byte header, then records, each
// with the entry's name and, optionally, the offset of a link string that
// holds the directory part of the entry's target in the template area.
// Integers are little-endian. One header, so that the reader and the tests
// that write indexes agree on every offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QXA::Jqr91::VeFs::dirindex {

inline constexpr char kFileName[] = "._qxlnk_.";

// Header: 4 bytes not read, then the u32 offset of the first record.
inline constexpr std::size_t kStartOffset = 4;
inline constexpr std::size_t kHeaderSize = 8;

// Record fields, as offsets from the record's start.
inline constexpr std::size_t kTypeOffset = 0;        // u8; type 4 is skipped by the restore
inline constexpr std::size_t kFlagsOffset = 1;       // u8
inline constexpr std::size_t kNameLengthOffset = 2;  // u16
inline constexpr std::size_t kRecordLengthOffset = 4;  // u32, the step to the next record
inline constexpr std::size_t kLinkOffsetOffset = 12;   // u32, from the index's start; 0: no link
inline constexpr std::size_t kNameOffset = 16;
inline constexpr std::size_t kMinRecordLength = 16;

inline constexpr std::uint8_t kFlagLast = 0x02;
inline constexpr std::uint8_t kTypeSkipped = 4;

// A link string: u32 length, then that many bytes.
inline constexpr std::size_t kLinkLengthSize = 4;

// The most of an index the restore holds in memory; an index the archive
// claims larger is refused rather than allocated.
inline constexpr std::size_t kMaxIndexSize = 16u * 1024 * 1024;

}  // namespace QXA::Jqr91::VeFs::dirindex
