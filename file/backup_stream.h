// The per-file backup stream format: one item of a tree as a sequence of
// chunks, each a one-byte kind and a run of bytes. Archives store these bytes
// as the item's data, so every constant here is part of a stored format: the
// writer (file/backup_file.cpp) and the record readers (file/stream_records.h)
// that every reader of the stream goes through take them from this header.
//
// A chunk carries no length of its own: the container that stores the stream
// frames it. All multi-byte fields are little-endian. Readers take chunks in
// their order, skip kinds they do not know and rely on no chunk being present.
//
//   kind 1  DOS attributes     u32 attribute bits (0x10: directory)
//   kind 2  Windows records    written only by directories that back items up
//                              themselves (file/windows_stream.h)
//   kind 3  encrypted raw data written only by such directories; opaque here
//   kind 4  file data          the item's bytes from offset 0 to the end
//   kind 5  times              i64 modification, i64 creation [, i64 access],
//                              milliseconds since 1970, 0 = not known
//   kind 6  POSIX attributes   the record below [, the unix-flags record]
//
// The POSIX record (kind 6):
//   0  u32 record size: 28 for types 1 and 2, 24 + 2n for type 5, 20 otherwise
//   4  u32 file_type of the item
//   8  u32 owner id          0xFFFFFFFF: not given
//  12  u32 group id          0xFFFFFFFF: not given
//  16  u32 unix mode, file-type bits included; 0xFFFFFFFF: not given
//  20  u32 device major, 24 u32 device minor            (types 1 and 2)
//  20  u16 n, 22 n + 1 UTF-16LE units of the link target, the last one zero
//      (type 5; a link without a known target has n = 0 and one zero unit)
// The unix-flags record, directly after it in the same chunk when the flags
// are known: u32 8 (its own size), u32 flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/file_types.h"

enum file_chunk_kind : char {
    CHUNK_DOS_ATTRIBUTES = 1,
    CHUNK_BACKUP_STREAMS = 2,
    CHUNK_ENCRYPTED_RAW = 3,
    CHUNK_FILE_DATA = 4,
    CHUNK_FILE_TIMES = 5,
    CHUNK_POSIX_ATTRIBUTES = 6,
};

namespace backup_stream {

// Kind 1.
inline constexpr unsigned kDosAttributesSize = 4;
inline constexpr std::uint32_t kDosDirectory = 0x10;

// Kind 4: the block size of file data, both ways.
inline constexpr unsigned kDataBlockSize = 0x4000;
// Kind 4 data longer than a block is read from a file (backup) and written
// to one (restore) in pieces of up to this many bytes: one system call per
// piece instead of one per block, which is what bounds moving a large file
// through the page cache. The blocks stay as they are.
inline constexpr unsigned kDataPieceSize = 1u << 20;

// Kind 5.
inline constexpr unsigned kTimesSize = 16;  // modification, creation
inline constexpr unsigned kAccessTimeSize = 8;
inline constexpr unsigned kTimesModificationOffset = 0;
inline constexpr unsigned kTimesCreationOffset = 8;

// Kind 6: the POSIX record.
inline constexpr unsigned kPosixHeadSize = 20;
inline constexpr unsigned kPosixSizeOffset = 0;
inline constexpr unsigned kPosixTypeOffset = 4;
inline constexpr unsigned kPosixOwnerOffset = 8;
inline constexpr unsigned kPosixGroupOffset = 12;
inline constexpr unsigned kPosixModeOffset = 16;
inline constexpr unsigned kPosixDeviceRecordSize = 28;
inline constexpr unsigned kPosixMajorOffset = 20;
inline constexpr unsigned kPosixMinorOffset = 24;
inline constexpr unsigned kPosixLinkLengthOffset = 20;
inline constexpr unsigned kPosixLinkTargetOffset = 22;
// The longest link target a record can carry (its length is a u16).
inline constexpr std::size_t kMaxLinkTargetUnits = 0xFFFF;
// The largest record any item type has: a link with the longest target and its
// zero unit. A size field above it is corrupt data, never an allocation.
inline constexpr unsigned kMaxPosixRecordSize = 24 + 2 * kMaxLinkTargetUnits;
// The unix-flags record after the POSIX record.
inline constexpr unsigned kUnixFlagsSize = 8;
// Owner, group, mode, flags or attributes that the tree does not give.
inline constexpr std::uint32_t kNotGiven = 0xFFFFFFFFu;

// Record size of the POSIX record for an item type and a link length in units.
constexpr unsigned PosixRecordSize(file_type type, std::size_t link_units) noexcept {
    if (type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_BLOCK_DEVICE) {
        return kPosixDeviceRecordSize;
    }
    if (type == FILE_TYPE_SYMLINK) {
        return static_cast<unsigned>(24 + 2 * link_units);
    }
    return kPosixHeadSize;
}

// Kind 2: the head of one Windows backup-stream record.
inline constexpr unsigned kWinHeadSize = 20;
inline constexpr unsigned kWinIdOffset = 0;
inline constexpr unsigned kWinAttributesOffset = 4;
inline constexpr unsigned kWinBodySizeOffset = 8;  // u64
inline constexpr unsigned kWinNameSizeOffset = 16;
// Stream ids read here, with their published names.
inline constexpr std::uint32_t kWinBackupData = 1;          // BACKUP_DATA
inline constexpr std::uint32_t kWinBackupEaData = 2;        // BACKUP_EA_DATA
inline constexpr std::uint32_t kWinBackupSecurityData = 3;  // BACKUP_SECURITY_DATA
inline constexpr std::uint32_t kWinBackupSparseBlock = 9;   // BACKUP_SPARSE_BLOCK
// Attribute bit of a record that carries security data (STREAM_CONTAINS_SECURITY).
inline constexpr std::uint32_t kWinContainsSecurity = 2;
// A sparse block's body starts with the u64 file offset of its data.
inline constexpr unsigned kWinSparseOffsetSize = 8;
// The largest record body handed out whole (extended attributes, security
// descriptors; both are limited to 64 KiB by the file systems that write them).
inline constexpr std::uint64_t kMaxExtractedBodySize = 1u << 20;

// Little-endian fields.
inline std::uint16_t LoadU16(const void* at) noexcept {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
inline std::uint32_t LoadU32(const void* at) noexcept {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
inline std::uint64_t LoadU64(const void* at) noexcept {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<std::uint64_t>(LoadU32(b)) | static_cast<std::uint64_t>(LoadU32(b + 4))
                                                        << 32;
}
inline std::int64_t LoadI64(const void* at) noexcept {
    return static_cast<std::int64_t>(LoadU64(at));
}
inline void StoreU16(void* at, std::uint16_t value) noexcept {
    auto* b = static_cast<unsigned char*>(at);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
}
inline void StoreU32(void* at, std::uint32_t value) noexcept {
    auto* b = static_cast<unsigned char*>(at);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
inline void StoreU64(void* at, std::uint64_t value) noexcept {
    StoreU32(at, static_cast<std::uint32_t>(value));
    StoreU32(static_cast<unsigned char*>(at) + 4, static_cast<std::uint32_t>(value >> 32));
}
inline void StoreI64(void* at, std::int64_t value) noexcept {
    StoreU64(at, static_cast<std::uint64_t>(value));
}

// One Windows record head, decoded.
struct win_stream_head {
    std::uint32_t id = 0;
    std::uint32_t attributes = 0;
    std::uint64_t body_size = 0;
    std::uint32_t name_size = 0;
};

inline win_stream_head DecodeWinHead(const unsigned char* head) noexcept {
    win_stream_head decoded;
    decoded.id = LoadU32(head + kWinIdOffset);
    decoded.attributes = LoadU32(head + kWinAttributesOffset);
    decoded.body_size = LoadU64(head + kWinBodySizeOffset);
    decoded.name_size = LoadU32(head + kWinNameSizeOffset);
    return decoded;
}

}  // namespace backup_stream
