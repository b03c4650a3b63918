// The stored constants of a partition-image archive's table of contents, chunk
// maps and block storage: the trailer magic, every tag of the trailer, of the
// image-list records and of the map headers, the on-disk widths and the bounds
// a reader puts on sizes it takes from the file. The writers and the readers
// of resizer/backup/ and the test forge all take them from here; the byte
// layouts they describe are in docs/partition-image-format.md.
#pragma once

#include <cstdint>

namespace resizer::format {

// --- Trailer: the last 8 bytes of the file are u32 store length, u32 magic. ---
inline constexpr std::uint32_t kTrailerMagic = 0x94E18A2B;
inline constexpr unsigned kTrailerTailBytes = 8;

enum TrailerTag : unsigned {
    kTrailerListOffset = 0,    // u64
    kTrailerListSize = 1,      // u32
    kTrailerBlockSize = 3,     // u32, 0/absent: no block storage
    kTrailerWideText = 34,     // UTF-16LE description, read only
    kTrailerIgnored = 89,      // accepted, no effect, read only
    kTrailerText = 97,         // 8-bit description
    kTrailerPassword = 98,     // 20-byte password record
    kTrailerCarried = 157,     // u32 carried unchanged
};
inline constexpr std::uint32_t kCarriedAbsent = 0x7FFFFFFF;
inline constexpr unsigned kPasswordRecordBytes = 20;
inline constexpr unsigned kIgnoredTagMaxBytes = 20;
// A description held in memory in its UTF-16 form starts with these bytes.
inline constexpr unsigned char kWideTextMark[2] = {0xFF, 0xFE};

// --- Image-list records: u16 length (its own 2 bytes included), then a store. ---
inline constexpr unsigned kRecordLengthBytes = 2;

enum PointTag : unsigned {
    kPointTime = 96,   // u32, kept when 0; its presence makes a point
    kPointZone = 136,  // u32 zigzag minutes, 1: unknown
    kPointText = 97,
    kPointType0 = 145,  // markers for backup types 0, 1, 3; none: 2
    kPointType1 = 146,
    kPointType3 = 158,
    kPointId = 160,  // 16 bytes
};
inline constexpr std::uint32_t kZoneUnknownCode = 1;
inline constexpr long kZoneUnknown = 0x7FFFFFFF;

inline constexpr unsigned kDiskMarker = 72;

// Areas of a record: u64 offset under the first tag, u32 size under the next.
enum AreaTag : unsigned {
    kMapOffset = 0,
    kMapSize = 1,
    kHashOffset = 93,
    kHashSize = 94,
    kIncrementalOffset = 147,
    kIncrementalSize = 148,
};

// Hard-disk parameters.
enum DiskTag : unsigned {
    kDiskValue = 73,
    kDiskFlag = 105,
    kDiskSectorCount = 18,
    kDiskSectorsPerTrack = 74,
    kDiskHighestHead = 75,
    kDiskSectorSize = 2,
    kDiskOptional = 76,
    kDiskThreeValues = 85,  // 85, 86, 87
    kDiskText = 88,
    kDiskKind3 = 128,
    kDiskSystemName = 129,
    kDiskStoredSectors = 7,
    kDiskStoredFlag = 152,
};
// Markers of the disk's value 1..11.
inline constexpr unsigned kDiskValueMarkers[11] = {77, 78, 79, 80, 81, 82, 83, 84, 149, 150, 151};

// Partition parameters.
enum PartitionTag : unsigned {
    kPartSectorSize = 2,
    kPartBlockSize = 3,
    kPartIgnoredU8 = 5,
    kPartNotChecked = 8,
    kPartFirstSector = 17,
    kPartSectorCount = 18,
    kPartImageSectors = 19,
    kPartThreeValues = 20,  // 20, 21, 22
    kPartValue27 = 27,
    kPartValue28 = 28,
    kPartFiveValues = 29,  // 29 .. 33
    kPartTextArea = 34,
    kPartIdentifier = 35,
    kPartValue36 = 36,
    kPartTwelveValues = 37,  // 37 .. 48
    kPartExt49 = 49,
    kPartExtMarker50 = 50,
    kPartExt51 = 51,
    kPartNtfsOld = 52,
    kPartNtfsMarker53 = 53,
    kPartFatTable = 54,
    kPartFatU8 = 55,
    kPartPosition = 91,
    kPartNtfs100 = 100,
    kPartNtfsTable = 102,
    kPartNtfsSix = 108,  // 108 .. 113
    kPartCheckResult = 119,
    kPartFsTypesSet = 120,  // flat form only
    kPartFlatValue = 121,   // flat form only
    kPartReiserChecked = 138,
    kPartJfs153 = 153,
    kPartJfs154 = 154,
};
inline constexpr unsigned kPartFlagMarkers[7] = {115, 116, 117, 95, 118, 103, 104};
// Option tags for bits 0..10 of a file-system options set.
inline constexpr unsigned kOptionTags[11] = {23, 24, 25, 26, 92, 133, 134, 135, 139, 114, 131};

// fs_type and its marker.
inline constexpr unsigned kFsTypeCount = 12;
inline constexpr unsigned kFsMarkers[kFsTypeCount] = {9, 137, 10, 132, 12, 11, 130, 13, 101, 14, 15, 16};

// Extra partition parameters.
enum ExtraTag : unsigned {
    kExtraSectorBySector = 90,
    kExtraFlag56 = 56,
    kExtraFlag57 = 57,
    kExtraHide1 = 58,
    kExtraHide2 = 59,
    kExtraValue60 = 60,
    kExtraIdentifier = 106,
    kExtraSystemName = 129,
    kExtraPrevious = 159,
};
inline constexpr unsigned kExtraSignedTags[9] = {61, 62, 63, 64, 65, 66, 67, 68, 107};
inline constexpr unsigned kExtraWordTags[3] = {69, 70, 71};
inline constexpr signed char kSignedUnset = 127;
inline constexpr std::uint32_t kWordUnset = 0xFFFF;

inline constexpr unsigned kSystemNameUnits = 256;  // at most 255 stored

// --- Chunk maps. ---
enum MapTag : unsigned {
    kMapSectorSize = 2,
    kMapBlockSize = 3,       // partitions only
    kMapChunkBlocks = 4,     // disks: sectors per chunk
    kMapAlignment = 5,       // partitions only
    kMapCount = 6,
    kMapIgnored = 7,         // read and dropped
    kMapUncompressed = 99,   // marker: algorithm 0
    kMapRandomAccess = 155,  // marker: random-access image
    // Random-access images only:
    kMapStorageBlocksPerChunk = 20,    // u32, map entries per chunk
    kMapSectorsPerStorageBlock = 140,  // u32
    kMapRoot = 156,                    // u32 root map block, absent: CHUNK_EOF
};
inline constexpr unsigned kPartitionEntryBytes = 12;  // u64 delta code, u32 size
inline constexpr unsigned kDiskEntryBytes = 16;       // ... and u32 first sector
inline constexpr unsigned kChunkHashBytes = 16;
inline constexpr unsigned kMaxMapHeader = 255;

// --- Block storage. ---
inline constexpr std::uint32_t CHUNK_EOF = 0x7FFFFFFF;
inline constexpr unsigned kMaxDescriptorStack = 8;

// --- Random-access map blocks: u32 entries, the last word the Adler-32. ---
// An entry with this bit names a block of an inherited image: shared, never
// changed or freed in place.
inline constexpr std::uint32_t PROTECT_BIT = 0x80000000;
inline constexpr std::uint32_t OFFSET_MASK = 0x7FFFFFFF;
// First leaf entry of a chunk kept in sequential form elsewhere in the file;
// the next three entries are its offset's high and low words and its size.
inline constexpr std::uint32_t CHUNK_OLD_FORMAT = 0x7FFFFFFE;
inline constexpr unsigned OLD_CHUNK_REFERENCE_SIZE = 4;
// Bytes of map blocks a random-access stream keeps in memory.
inline constexpr unsigned kMapCacheBudget = 0x40000;

// --- Bounds a reader sets on sizes taken from the file. ---
inline constexpr unsigned kMinSectorSize = 512;
inline constexpr unsigned kMaxSectorSize = 64 * 1024;
// Bytes of one chunk before compression (block size x chunk blocks x sector
// size; for disks sectors per chunk x (sector size + 4)).
inline constexpr std::uint64_t kMaxChunkBytes = 64ull * 1024 * 1024;
// Entries beyond the chunks a stream's sectors can fill.
inline constexpr std::uint64_t kMapCountSlack = 2;
// No deflate stream expands more than this per compressed byte; a map whose
// entries would need more cannot be sound and is refused before its buffer
// is allocated.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

}  // namespace resizer::format
