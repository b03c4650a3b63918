// The stored bytes of an archive ("private.qva"): every constant that a writer
// and a reader of the archive layer must agree on. Writers and readers take
// them from here and nowhere else; docs/archive-format.md describes the same
// layouts in prose and is kept in step with this header.
//
// An archive is the payload byte stream of its volumes (offsets never count
// volume headers). It holds points in time back to back, oldest first; one
// point in time is
//
//   [filler] data area | header | tail
//
//   data area  the chunks of every item that has data, then CHUNK_END_OF_DATA
//   header     a 2.x chunk stream: CHUNK_HEADER_TITLE, [CHUNK_PITS_INFO],
//              CHUNK_HEADER_TREE, CHUNK_HEADER_END
//   tail       i64 header offset, u32 kSignature (kPitTailSize bytes, plain)
//
// Every integer is little-endian and every record is packed: fields follow
// each other byte for byte. A UTF-16 string is a u32 count of code units and
// the units; a byte string a u32 count of bytes and the bytes; neither has a
// terminator.
//
// 2.x chunk stream: per chunk a u8 id, one raw deflate stream (no wrapper,
// 32 KiB window) of the chunk's bytes, and the u32 CRC-32 (from 0) of those
// bytes. No lengths, no gaps: a reader finds the end of a chunk by inflating it.
#pragma once

#include <cstdint>

namespace Archive {

// One byte naming a chunk. Item data chunks use the per-file backup stream
// kinds 1 to 6 (file/backup_stream.h); the archive's own ids are 100 and up.
using ChunkId = char;

inline constexpr ChunkId CHUNK_HEADER_CONTENT = 'd';  // 100: header of the oldest form
inline constexpr ChunkId CHUNK_HEADER_TITLE = 'e';    // 101: title record
inline constexpr ChunkId CHUNK_FILE_DESC = 'f';       // 102: opens one item's data
inline constexpr ChunkId CHUNK_HEADER_TREE = 'g';     // 103: the item tree (root slot)
inline constexpr ChunkId CHUNK_HEADER_END = 'h';      // 104: one zero byte
inline constexpr ChunkId CHUNK_END_OF_DATA = 'i';     // 105: one zero byte
inline constexpr ChunkId CHUNK_PITS_INFO = 'j';       // 106: u32 count, then Info records
// Header readers walk chunks only while the id is this or more.
inline constexpr unsigned char kFirstHeaderChunkId = 100;
// The ids of an item's own chunks: the per-file backup stream's kinds. An id
// below kFirstHeaderChunkId outside them is no chunk of this format.
inline constexpr unsigned char kFirstItemChunkId = 1;
inline constexpr unsigned char kLastItemChunkId = 6;

// Format versions, compared as (major, minor). Readers branch on the version
// of the point in time's title; the writer always writes the current one.
namespace version {
inline constexpr unsigned kCurrentMajor = 3;
inline constexpr unsigned kCurrentMinor = 5;
// Title: BackupLevel stored from 1.1 (older titles read 2).
inline constexpr unsigned kBackupLevelMajor = 1, kBackupLevelMinor = 1;
// Title: HeaderOffset stored from 1.2 (older titles take the header start).
inline constexpr unsigned kHeaderOffsetMajor = 1, kHeaderOffsetMinor = 2;
// Item: packed size stored from 1.3 up to, not including, 3.0.
inline constexpr unsigned kPackedSizeMajor = 1, kPackedSizeMinor = 3;
// Item: hard-link group and archiver id stored from 1.4.
inline constexpr unsigned kInodeMajor = 1, kInodeMinor = 4;
// 3.0: title case flag, pits-info chunk, 3.x data stream, u32 unpacked offset
// and security record in items (no more spare u32 and packed size).
inline constexpr unsigned kNewFormatMajor = 3, kNewFormatMinor = 0;
// 3.5: the item's unpacked offset is an i64.
inline constexpr unsigned kWideOffsetMajor = 3, kWideOffsetMinor = 5;
}  // namespace version

// The tail of a point in time: i64 header offset, then the signature. Its
// last four bytes are the last four bytes of the archive (2C 8A E1 94).
inline constexpr std::uint32_t kSignature = 0x94E18A2Cu;
inline constexpr unsigned kSignatureSize = 4;
inline constexpr unsigned kPitTailSize = 12;

// Title record ('e'), in stored order:
//   u32 major, u32 minor, 4 x (u32, u32) quantities, u64 reserved, u64 reserved,
//   u32 number, i64 pit offset, i64 time (ms since 1970 UTC), string
//   description, u32 password check value, u32 increment type,
//   u32 backup level (>= 1.1), i64 header offset (>= 1.2), u8 case flag (>= 3.0)
// 101 bytes with an empty description, 2 more per description unit.
inline constexpr unsigned kTitleQuantities = 4;
inline constexpr unsigned kTitleFixedSize = 101;
// BackupLevel of titles older than 1.1.
inline constexpr std::uint32_t kOldBackupLevel = 2;
// The case flag byte: anything else is a damaged title.
inline constexpr std::uint8_t kCaseSensitive = 0;
inline constexpr std::uint8_t kCaseInsensitive = 1;

// Info record (element of 'j'), in stored order:
//   u32 increment type, string description, u32 number, i64 time,
//   i64 pit offset, i64 header offset, i64 end offset (just past the tail)
// 44 bytes with an empty description.
inline constexpr unsigned kInfoFixedSize = 44;

// Item record (element of a slot), in stored order:
//   u32 child count, the children's records (children come first),
//   string name, string display name, i64 modification time, u32 check value,
//   i64 stream offset, unpacked offset (none < 3.0, u32 in 3.0-3.4, i64 from
//   3.5), i64 size on disk, u32 file type, u32 status,
//   u32 spare (< 3.0), i64 packed size (1.3-2.x),
//   u32 hard-link group and byte string archiver id (>= 1.4),
//   security record (>= 3.0): u8 presence (0 or 1) [u32 size, size bytes]
// 65 bytes (3.5) without children, names, archiver id and security.
inline constexpr unsigned kItemFixedSize = 65;
inline constexpr std::uint8_t kSecurityAbsent = 0;
inline constexpr std::uint8_t kSecurityPresent = 1;

// Item file types of the archive beside the file layer's (file/file_types.h):
// an application archiver's item, and an item such an archiver takes.
inline constexpr std::uint32_t ARCHIVER_FILE_TYPE = 143;
inline constexpr std::uint32_t ARCHIVABLE_FILE_TYPE = 144;

// Item data: the chunks of one item in the data area. Every item with data
// begins with a CHUNK_FILE_DESC chunk, the description record
//   u32 n, n UTF-16 units (the item's name in the tree), u8 kind,
//   u32 level (depth in the item tree, 0 directly below the root)
// written as four blocks (three when n is 0). The item's stored position is
// the position of that chunk. What follows it, by kind:
//   FILE_DESC_PLAIN, FILE_DESC_FOLDER  the chunks of the item's per-file
//       backup stream (file/backup_stream.h), each under its kind as id; a
//       later member of a hard-link group has nothing more
//   FILE_DESC_SPLIT  the parts, each a CHUNK_FILE_DESC (name "%08d" of the
//       part's number from 1, FILE_DESC_PLAIN, the split file's own level),
//       a CHUNK_DOS_ATTRIBUTES chunk (u32 0) and a CHUNK_FILE_DATA chunk with
//       the part's bytes; the parts are the split file's children in the
//       item tree, as many as it has
// An item's data ends at the next CHUNK_FILE_DESC or at CHUNK_END_OF_DATA.
//
// A split file's parts, joined, are its per-file backup stream as one byte
// sequence: per chunk a u8 kind, per block a u32 length L (never 0) and the L
// bytes, then two u32 0 when the chunk was closed without an error. Each part
// holds kSplitPartSize bytes, the last one at most that; a cut may fall
// anywhere, also inside a length.
enum FileDescKind : std::uint8_t {
    FILE_DESC_PLAIN = 0,
    FILE_DESC_FOLDER = 1,
    FILE_DESC_SPLIT = 2,
};
inline constexpr unsigned kSplitPartSize = 0x20000;
inline constexpr char SPLITTED_FILE_PART_PATTERN[] = "%08d";
inline constexpr unsigned kSplitLengthSize = 4;
// A part's attributes: no DOS attribute set.
inline constexpr std::uint32_t kSplitPartAttributes = 0;

// Limits of the readers. Stored counts and sizes are not trusted: a value
// above these is damage, and memory grows only as the bytes actually arrive.
namespace limits {
// Units of one stored UTF-16 string (names, display names, descriptions). A
// name or path the engine stores is far shorter; 1 Mi units is 2 MiB.
inline constexpr std::uint32_t kMaxStringUnits = 0x100000;
// Bytes of one stored byte string (archiver ids).
inline constexpr std::uint32_t kMaxAnsiStringBytes = 0x100000;
// Bytes of one stored security descriptor; descriptors are at most 64 KiB.
inline constexpr std::uint32_t kMaxSecurityBlobSize = 0x100000;
// Nesting of the item tree: a path the system can resolve (4096 bytes) has at
// most 2048 components.
inline constexpr unsigned kMaxTreeDepth = 4096;
// The pieces in which strings and blobs are read, and the most child slots
// reserved ahead of reading them.
inline constexpr unsigned kReadPieceBytes = 0x10000;
inline constexpr unsigned kMaxSlotReserve = 256;
}  // namespace limits

// The 2.x chunk stream's deflate settings: raw deflate (window bits -15),
// memory level 8, default strategy. The check value is a CRC-32 from 0.
namespace old_stream {
inline constexpr int kWindowBits = -15;
inline constexpr int kMemLevel = 8;
inline constexpr unsigned kCheckValueSize = 4;
// A body reader inflates in steps of at most this many output bytes.
inline constexpr unsigned kInflateStep = 1024;
}  // namespace old_stream

// The read cache: three windows of 64 KiB over the archive file; the LRU list
// holds three 3-bit buffer numbers, position 0 (next to refill) lowest.
namespace read_cache {
inline constexpr unsigned kWindows = 3;
inline constexpr unsigned kWindowSize = 0x10000;
inline constexpr unsigned kLruBits = 3;
inline constexpr unsigned kInitialLru = 136;  // positions 0, 1, 2 hold buffers 0, 1, 2
}  // namespace read_cache

// Blocks of the writers' memory budgets: requests of at most kSmallBlockSize
// bytes get a block of exactly that capacity, larger ones at least
// kLargeBlockSize; kDefaultBlockRequest asks for a large block.
namespace blocks {
inline constexpr unsigned kSmallBlockSize = 100;
inline constexpr unsigned kLargeBlockSize = 66560;  // 0x10400
inline constexpr unsigned kDefaultBlockRequest = 0xFFFFFFFFu;
// The 2.x writer's budgets: 5 % of physical memory, at most 50 MiB each; the
// chunk being written may go 1 MiB beyond.
inline constexpr unsigned kOldStreamMemoryPercent = 5;
inline constexpr std::uint32_t kOldStreamMemoryCap = 0x3200000;
inline constexpr std::uint32_t kPriorityAllowance = 0x100000;
// The data area's budgets: 10 % of physical memory, at most 120 MiB each; a
// stream that is not the oldest may hold half of that.
inline constexpr unsigned kDataMemoryPercent = 10;
inline constexpr std::uint32_t kDataMemoryCap = 0x7800000;
}  // namespace blocks

// The data area of a point in time of version 3.0 and later: raw deflate
// streams back to back (no wrapper, no gap, no length, no check value), each
// ending with its final block, so that a reader finds the next stream where
// the inflater stopped consuming. Their unpacked bytes, read one stream after
// the other, are the chunks of the data area, each cut into blocks:
//
//   u8 flags            bits 0-1: L, the length field's size minus one;
//                       kFirstBlock, kLastBlock; all other bits 0
//   u8 chunk id         in a chunk's first block only
//   L + 1 bytes         data length n, least significant byte first
//   n bytes             data
//
// L is the smallest that holds n. A chunk with no data is one block
// (18 id 00); a block of length 0 ends its chunk. A chunk never continues
// into the next stream. A chunk's position is (the archive offset of the
// stream that holds its first block, the unpacked bytes of that stream before
// its flags byte); an unpacked offset at or beyond the stream's end runs on
// into the streams that follow.
namespace data_stream {
inline constexpr std::uint8_t kLengthMask = 0x03;
inline constexpr std::uint8_t CHUNK_FIRST_BUFFER = 0x08;
inline constexpr std::uint8_t CHUNK_LAST_BUFFER = 0x10;
// Flag bits no block may carry.
inline constexpr std::uint8_t kUnusedFlags = 0xE4;
// Longest block header: flags, id and four length bytes. Every block a chunk
// writer hands out keeps this many bytes free in front of its data.
inline constexpr unsigned kMaxHeaderSize = 6;
// A chunk begun when the current stream holds fewer unpacked bytes than this
// goes into it; otherwise it begins a new stream.
inline constexpr std::int64_t kStreamSize = 0x20000;
// The data bytes of a block of the default size.
inline constexpr unsigned kDefaultBlockSize = blocks::kLargeBlockSize;
// Raw deflate: window bits -15 (32 KiB window), memory level 8, default
// strategy; the level is the writer's.
inline constexpr int kWindowBits = -15;
inline constexpr int kMemLevel = 8;
// The history a deflate stream can refer back to.
inline constexpr unsigned kHistorySize = 0x8000;
}  // namespace data_stream

// How the data area's writer and readers work; nothing here is stored.
namespace data_pipeline {
// A stream is deflated in segments of this many unpacked bytes (the last one
// fewer), on as many threads as there are processors: each segment starts
// from the kHistorySize bytes before it as its dictionary (unless its
// deflater takes none) and, but for the last, ends with a sync flush, so that
// the outputs joined in order are one ordinary deflate stream. A segment
// holds a whole stream of small files (a stream is cut soon after
// kStreamSize), and a large file is spread over every processor.
inline constexpr unsigned kSegmentSize = 0x30000;
// The unpacker's window: the unpacked bytes of one inflate step.
inline constexpr unsigned kUnpackWindow = 0x10000;
// A chunk reader skips data through a buffer of this size, and the rest of a
// chunk that NextChunk passes over in reads of kSkipStep bytes.
inline constexpr unsigned kSkipBuffer = 0x4000;
inline constexpr unsigned kSkipStep = 1024;
}  // namespace data_pipeline

}  // namespace Archive
