// The archive volume format: how an archive's payload stream is stored as one
// file or as numbered volume files. Every constant here is part of the stored
// format: the writer (backup/archive_writer.cpp), the reader
// (backup/archive_reader*.cpp) and the appender take them from this header.
// docs/archive-format.md ("Volumes") describes the layout for other readers.
//
// All integers are little-endian. Every volume begins with the 12-byte header
//   0  u32 magic           kHeaderMagic (kLastNamedMagic: the older layout whose
//                          last volume carries the plain name; read, never written)
//   4  u32 archive id      the same random value in every volume of an archive
//   8  u32 volume number   1 for the first volume
// followed by the volume's payload bytes. A volume that is not the last may hold
// stale bytes after its recorded payload. The last volume continues with zero
// padding up to a whole number of the file space's sectors and the trailer:
//   n x u64   recorded payload size of every volume, volume 1 first
//   u32       kTrailerMagic
// so that its payload area (payload and padding) is file size - 16 - 8n bytes.
// The payload stream is the concatenation of the recorded payloads in volume
// order; every offset of the archive format is an offset in it.
#pragma once

#include <cstdint>

#include "file/file_types.h"

namespace backupmedia::volume {

inline constexpr std::uint32_t kHeaderMagic = 0x44686EB4;
inline constexpr std::uint32_t kLastNamedMagic = 0x8F5C36C6;
inline constexpr std::uint32_t kTrailerMagic = 0x179631B4;

inline constexpr unsigned kHeaderSize = 12;
inline constexpr unsigned kMagicOffset = 0;
inline constexpr unsigned kArchiveIdOffset = 4;
inline constexpr unsigned kVolumeNumberOffset = 8;
// One entry of the trailer's size table.
inline constexpr unsigned kSizeEntrySize = 8;
inline constexpr unsigned kTrailerMagicSize = 4;

// Bytes of a last volume of `count` volumes that are neither payload nor padding.
constexpr std::int64_t NonPayloadBytes(std::uint64_t count) noexcept {
    return kHeaderSize + kTrailerMagicSize + static_cast<std::int64_t>(kSizeEntrySize * count);
}

// "No limit" for volume and split sizes.
inline constexpr file_off_t kNoLimit = 0x7FFFFFFFFFFFFFFF;
// The smallest volume the writer starts (a final volume may be smaller).
inline constexpr unsigned kMinVolumeSize = 0x400;
// The most bytes the writer holds in its cache outside of a whole-volume
// gathering, and the largest single write into a volume file.
inline constexpr unsigned kMaxPieceSize = 0x400000;
// Added to the file space's sector size to size the writer's cache buffer: one
// piece, the volume header and the rest of a sector.
inline constexpr unsigned kCacheBufferExtra = 0x40000B;

// Digits of the longest volume number (a u32) in a volume name.
inline constexpr unsigned kMaxNumberDigits = 10;

// Little-endian fields.
inline std::uint32_t LoadU32(const unsigned char* at) noexcept {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline std::uint64_t LoadU64(const unsigned char* at) noexcept {
    return static_cast<std::uint64_t>(LoadU32(at)) | static_cast<std::uint64_t>(LoadU32(at + 4))
                                                         << 32;
}
inline void StoreU32(unsigned char* at, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
inline void StoreU64(unsigned char* at, std::uint64_t value) noexcept {
    StoreU32(at, static_cast<std::uint32_t>(value));
    StoreU32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace backupmedia::volume

// The header at the start of every volume.
struct BackupVolumeHeader {
    std::uint32_t magic = backupmedia::volume::kHeaderMagic;
    std::uint32_t archive_id = 0;
    std::uint32_t volume = 1;

    void Encode(unsigned char* out) const noexcept {
        using namespace backupmedia::volume;
        StoreU32(out + kMagicOffset, magic);
        StoreU32(out + kArchiveIdOffset, archive_id);
        StoreU32(out + kVolumeNumberOffset, volume);
    }
    static BackupVolumeHeader Decode(const unsigned char* in) noexcept {
        using namespace backupmedia::volume;
        return {LoadU32(in + kMagicOffset), LoadU32(in + kArchiveIdOffset),
                LoadU32(in + kVolumeNumberOffset)};
    }
    // A header any reader accepts as a first volume: a known magic and a number.
    bool Plausible() const noexcept {
        using namespace backupmedia::volume;
        return (magic == kHeaderMagic || magic == kLastNamedMagic) && volume != 0;
    }
};
