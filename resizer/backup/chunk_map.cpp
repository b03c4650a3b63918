/*
 * Encodes and decodes the maps that say where each chunk of an image lies in the archive. A map
 * area is one length byte, a tagged header and a compressed table of entries. On writing, offsets
 * become deltas from the previous chunk's end, the table is transposed so that equal byte
 * positions lie together, and the result is compressed; reading undoes these steps in reverse
 * order. Counts, sizes and offsets are checked against MapBounds before they size a buffer or
 * reach the caller. Helpers for the hash and incremental areas apply the same strictness.
 */
#include "resizer/backup/chunk_map.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "common/assert.h"
#include "resizer/backup/backup_errors.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/store_access.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace fmt = format;
using namespace stored;

namespace {

[[noreturn]] void MapCorrupt() {
    throw Error(ERR_CorruptImage);
}

bool SaneSectorSize(std::uint32_t size) {
    return size >= fmt::kMinSectorSize && size <= fmt::kMaxSectorSize && std::has_single_bit(size);
}

// The entries' bytes after the header, decompressed into exactly count x width
// bytes. The count is bounded first by what the stream can hold, then by what
// the compressed bytes can expand to, so a damaged count never sizes a buffer.
std::vector<unsigned char> InflateEntries(const unsigned char* data, std::uint32_t size,
                                          std::uint32_t algorithm, std::uint64_t count,
                                          std::uint64_t max_count, unsigned width) {
    if (count > max_count) {
        MapCorrupt();
    }
    // The count was bounded above, and a 32-bit count times a width of 12 or 16 cannot overflow 64
    // bits.
    const std::uint64_t expected = count * width;
    if (expected > static_cast<std::uint64_t>(size) * fmt::kMaxInflateRatio + 64) {
        MapCorrupt();
    }
    std::vector<unsigned char> entries(static_cast<std::size_t>(expected));
    const std::unique_ptr<Compressor> inflater = CreateDecompressor(algorithm);
    const unsigned got = inflater->Process(data, size, entries.data(),
                                           static_cast<unsigned>(expected));
    // A short table would leave zero entries at its end that look like empty chunks, so only the
    // exact length is accepted.
    if (got != expected) {
        MapCorrupt();
    }
    return entries;
}

std::string CompressEntries(std::vector<unsigned char>& entries, std::uint32_t algorithm) {
    const std::unique_ptr<Compressor> deflater = CreateCompressor(algorithm);
    const auto size = static_cast<unsigned>(entries.size());
    // Sized for the worst case first, then cut to what was written.
    std::string out(deflater->MaxOutputSize(size), '\0');
    const unsigned put = deflater->Process(entries.data(), size,
                                           reinterpret_cast<unsigned char*>(out.data()),
                                           static_cast<unsigned>(out.size()));
    out.resize(put);
    return out;
}

// Offsets from delta codes, each entry bounded by the image data.
void DecodeOffsets(const unsigned char* entries, std::uint64_t count, unsigned width,
                   std::uint64_t data_end,
                   const std::function<void(std::uint64_t, std::uint64_t, std::uint32_t)>& put) {
    // previous_end never exceeds data_end: it starts at 0 and each accepted entry ends within the
    // data. The subtractions below rely on this to stay free of wrap-around.
    std::uint64_t previous_end = 0;
    for (std::uint64_t j = 0; j < count; ++j) {
        std::uint64_t code = 0;
        std::uint32_t size = 0;
        std::memcpy(&code, entries + j * width, 8);
        std::memcpy(&size, entries + j * width + 8, 4);
        // Bit 0 is the direction and the rest is the distance. After a chunk ending at 1000, code
        // 1000 means offset 1500 and code 201 means offset 900.
        const std::uint64_t magnitude = code >> 1;
        std::uint64_t offset = 0;
        if ((code & 1) != 0) {
            if (magnitude > previous_end) {
                MapCorrupt();
            }
            offset = previous_end - magnitude;
        } else {
            if (magnitude > data_end - previous_end) {
                MapCorrupt();
            }
            offset = previous_end + magnitude;
        }
        // Both branches leave offset at or below data_end, so this difference cannot wrap, whereas
        // testing offset + size against the end could.
        if (size > data_end - offset) {
            MapCorrupt();
        }
        // An empty entry has code 0 and size 0, so it yields the current end as its offset and
        // leaves the end where it was. Size 0 marks it as empty, not its offset.
        previous_end = offset + size;
        put(j, offset, size);
    }
}

// entries points into the caller's area, which must outlive this struct; header is a copy.
struct MapHead {
    const unsigned char* entries = nullptr;
    std::uint32_t entries_size = 0;
    std::string header;
};

MapHead SplitHead(const unsigned char* area, std::uint32_t size) {
    if (size == 0) {
        MapCorrupt();
    }
    // The first byte is the header length. In a 100-byte area with h = 30, the header is bytes 1
    // to 30 and the entries are the 69 bytes from 31 on.
    const unsigned h = area[0];
    // A random-access image's area is its header alone; every other map has
    // entries after it (SequentialEntries).
    if (h == 0 || h + 1u > size) {
        MapCorrupt();
    }
    MapHead head;
    head.header.assign(reinterpret_cast<const char*>(area + 1), h);
    head.entries = area + 1 + h;
    head.entries_size = size - 1 - h;
    return head;
}

void AppendHeader(std::string& out, StoreBuilder& store) {
    const unsigned size = store.GetSize();
    // The length is written as a single byte, so a longer header could not be described and is
    // refused before anything is appended.
    if (size > fmt::kMaxMapHeader) {
        throw Error(ERR_MapHeaderTooLarge);
    }
    out.push_back(static_cast<char>(size));
    const std::size_t at = out.size();
    out.resize(at + size);
    store.Get(out.data() + at);
}

}  // namespace

// Transposes, in place, b rows of a bytes into a rows of b bytes. With a = 3 and b = 2, "abcdef"
// becomes "adbecf". Calling it again with a and b swapped restores the input, which is how the
// decoders undo the encoders' call.
void Transpond(void* data, unsigned a, unsigned b) {
    const std::uint64_t total = static_cast<std::uint64_t>(a) * b;
    // Zero or one byte has nothing to move, and returning here keeps the loop away from an empty
    // table's data pointer.
    if (total < 2) {
        return;
    }
    QVA_ASSERT(total <= std::numeric_limits<unsigned>::max());
    auto* bytes = static_cast<unsigned char*>(data);
    // One bit per position marks bytes already in place; without it a cycle would be run again
    // from each of its members and scramble the result.
    Bitmap done(static_cast<unsigned>(total));
    for (std::uint64_t start = 0; start < total; ++start) {
        if (done[static_cast<unsigned>(start)]) {
            continue;
        }
        // Carry the byte along its cycle: position n goes to (n mod a) x b + n / a.
        unsigned char carried = bytes[start];
        std::uint64_t n = start;
        // In the "abcdef" example the cycle from 1 visits 2, 4, 3 and then 1. Each swap drops the
        // carried byte and picks up the one it displaces, so the cycle is complete when n is back
        // at start.
        do {
            const std::uint64_t next = (n % a) * b + n / a;
            std::swap(carried, bytes[next]);
            done.Set(static_cast<unsigned>(next), true);
            n = next;
        } while (n != start);
    }
}

// Chunks that follow each other directly all get code 0, which compresses well. With a previous
// end of 1000, offset 1500 gives 1000 and offset 900 gives 201; DecodeOffsets reverses this.
std::uint64_t EncodeDelta(std::uint64_t previous_end, std::uint64_t offset) {
    return offset >= previous_end ? (offset - previous_end) * 2
                                  : (previous_end - offset) * 2 + 1;
}

std::string EncodePartitionEntries(const std::vector<ChunkMapItem>& all, std::size_t count,
                                   std::uint32_t algorithm) {
    QVA_ASSERT(count <= all.size());
    std::vector<unsigned char> entries(count * fmt::kPartitionEntryBytes);
    std::uint64_t previous_end = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const ChunkMapItem& e = all[j];
        // An empty chunk is written as code 0 and does not move previous_end, so the next stored
        // chunk is still measured from the last real one. DecodeOffsets keeps its running end in
        // the same way, and the two must agree.
        const std::uint64_t code = e.size == 0 ? 0 : EncodeDelta(previous_end, e.offset);
        if (e.size != 0) {
            previous_end = e.offset + e.size;
        }
        std::memcpy(&entries[j * 12], &code, 8);
        std::memcpy(&entries[j * 12 + 8], &e.size, 4);
    }
    // Turns count rows of 12 bytes into 12 rows of count bytes. The high bytes of codes and sizes,
    // often zero, then form long runs for the compressor.
    Transpond(entries.data(), fmt::kPartitionEntryBytes, static_cast<unsigned>(count));
    return CompressEntries(entries, algorithm);
}

std::string EncodePartitionMap(const MapGeometry& g, const std::vector<ChunkMapItem>& all) {
    std::size_t count = all.size();
    // Only trailing empty chunks are dropped; those in between keep their place because an entry's
    // index is its chunk number. A decoded map can therefore be shorter than the one encoded, and
    // chunks past its end are empty.
    while (count > 0 && all[count - 1].size == 0) {
        --count;
    }
    StoreBuilder store;
    PutU32(store, fmt::kMapSectorSize, g.sector_size);
    PutU32(store, fmt::kMapBlockSize, g.block_size);
    PutU32(store, fmt::kMapChunkBlocks, g.chunk_blocks);
    PutU32(store, fmt::kMapAlignment, g.alignment);
    PutU32(store, fmt::kMapCount, static_cast<std::uint32_t>(count));
    EncodeCompressionAlgorithm(store, g.algorithm);
    std::string out;
    AppendHeader(out, store);
    out += EncodePartitionEntries(all, count, g.algorithm);
    return out;
}

std::string ReadArea(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds) {
    // The offset is tested first so that the subtraction cannot wrap. Passing both tests also
    // limits the buffer below to the size of the image data.
    if (area.offset > bounds.data_end || area.size > bounds.data_end - area.offset) {
        MapCorrupt();
    }
    std::string bytes(area.size, '\0');
    file->Seek(static_cast<file_off_t>(area.offset));
    file->Read(bytes.data(), area.size);
    // A failing file is reported as a read error with its cause inside, kept apart from bytes that
    // were read but make no sense.
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    return bytes;
}

void ReadPartitionMap(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds,
                      PartitionMap* out) {
    const std::string bytes = ReadArea(file, area, bounds);
    DecodePartitionMap(reinterpret_cast<const unsigned char*>(bytes.data()), area.size, bounds,
                       out);
}

void DecodePartitionMap(const unsigned char* area, std::uint32_t size, const MapBounds& bounds,
                        PartitionMap* out) {
    *out = PartitionMap{};
    const MapHead head = SplitHead(area, size);
    StoreReader store(head.header.data(), static_cast<unsigned>(head.header.size()));
    MapGeometry& g = out->geometry;
    std::uint32_t count = 0;
    std::uint32_t ignored = 0;
    GetU32(store, fmt::kMapSectorSize, g.sector_size);
    GetU32(store, fmt::kMapBlockSize, g.block_size);
    GetU32(store, fmt::kMapChunkBlocks, g.chunk_blocks);
    GetU32(store, fmt::kMapAlignment, g.alignment);
    GetU32(store, fmt::kMapCount, count);
    GetU32(store, fmt::kMapIgnored, ignored);
    // The algorithm is taken from the header before the entries are touched, since it selects
    // their decompressor.
    g.algorithm = DecodeCompressionAlgorithm(store);
    // This return must stay ahead of Done() and the entries check: such a header has further
    // fields that are not taken here, and its area may end with the header. The caller gets the
    // raw header, and entries stays empty.
    if (HasMarker(store, fmt::kMapRandomAccess)) {
        // Its own stream reads the rest of this header and its blocks.
        g.random_access = true;
        out->random_access_header = head.header;
        return;
    }
    store.Done();
    if (head.entries_size == 0) {
        MapCorrupt();
    }
    // These limits come before the division by ChunkSectors() and before any entry is inflated.
    if (!SaneSectorSize(g.sector_size) || g.block_size == 0 || g.chunk_blocks == 0 ||
        g.ChunkSectors() * g.sector_size > fmt::kMaxChunkBytes) {
        MapCorrupt();
    }
    // The stream's length limits how many chunks a map can have: 1000000 sectors at 2048 per chunk
    // give 488, plus a fixed slack.
    const std::uint64_t max_count = bounds.stream_sectors / g.ChunkSectors() + fmt::kMapCountSlack;
    std::vector<unsigned char> entries = InflateEntries(
        head.entries, head.entries_size, g.algorithm, count, max_count, fmt::kPartitionEntryBytes);
    // The arguments are swapped compared with the encoder, which turns the 12 byte rows back into
    // count entries.
    Transpond(entries.data(), count, fmt::kPartitionEntryBytes);
    out->entries.resize(count);
    DecodeOffsets(entries.data(), count, fmt::kPartitionEntryBytes, bounds.data_end,
                  [&](std::uint64_t j, std::uint64_t offset, std::uint32_t entry_size) {
                      out->entries[j] = ChunkMapItem{offset, entry_size};
                  });
}

// Works like EncodePartitionEntries but with 16-byte entries, whose last 4 bytes hold the chunk's
// first sector as a plain number, not a delta. Every entry is kept, trailing empty ones included.
std::string EncodeDiskEntries(const std::vector<DiskChunkEntry>& all, std::uint32_t algorithm) {
    const std::size_t count = all.size();
    std::vector<unsigned char> entries(count * fmt::kDiskEntryBytes);
    std::uint64_t previous_end = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const DiskChunkEntry& e = all[j];
        const std::uint64_t code = e.chunk.size == 0 ? 0 : EncodeDelta(previous_end, e.chunk.offset);
        if (e.chunk.size != 0) {
            previous_end = e.chunk.offset + e.chunk.size;
        }
        std::memcpy(&entries[j * 16], &code, 8);
        std::memcpy(&entries[j * 16 + 8], &e.chunk.size, 4);
        std::memcpy(&entries[j * 16 + 12], &e.first_sector, 4);
    }
    Transpond(entries.data(), fmt::kDiskEntryBytes, static_cast<unsigned>(count));
    return CompressEntries(entries, algorithm);
}

std::string EncodeDiskMap(const DiskMap& map) {
    StoreBuilder store;
    PutU32(store, fmt::kMapSectorSize, map.sector_size);
    PutU32(store, fmt::kMapChunkBlocks, map.sectors_per_chunk);
    PutU32(store, fmt::kMapCount, static_cast<std::uint32_t>(map.entries.size()));
    EncodeCompressionAlgorithm(store, map.algorithm);
    std::string out;
    AppendHeader(out, store);
    out += EncodeDiskEntries(map.entries, map.algorithm);
    return out;
}

void ReadDiskMap(ri_file* file, const ChunkMapItem& area, const MapBounds& bounds, DiskMap* out) {
    // An empty area means that no sectors were saved, which has its own error and is not reported
    // as corruption. The test is made before the file is touched; DecodeDiskMap repeats it for
    // callers that already hold the bytes.
    if (area.size == 0) {
        throw Error(ERR_NoDiskSectors);
    }
    const std::string bytes = ReadArea(file, area, bounds);
    DecodeDiskMap(reinterpret_cast<const unsigned char*>(bytes.data()), area.size, bounds, out);
}

void DecodeDiskMap(const unsigned char* area, std::uint32_t size, const MapBounds& bounds,
                   DiskMap* out) {
    *out = DiskMap{};
    if (size == 0) {
        throw Error(ERR_NoDiskSectors);
    }
    const MapHead head = SplitHead(area, size);
    StoreReader store(head.header.data(), static_cast<unsigned>(head.header.size()));
    std::uint32_t count = 0;
    GetU32(store, fmt::kMapSectorSize, out->sector_size);
    GetU32(store, fmt::kMapChunkBlocks, out->sectors_per_chunk);
    GetU32(store, fmt::kMapCount, count);
    out->algorithm = DecodeCompressionAlgorithm(store);
    store.Done();
    // The product is the size of a full chunk of records, sector number included, the same amount
    // that DecodeDiskChunk allocates. It is formed in 64 bits so that large header values cannot
    // wrap below the limit.
    if (head.entries_size == 0 || !SaneSectorSize(out->sector_size) ||
        out->sectors_per_chunk == 0 ||
        static_cast<std::uint64_t>(out->sectors_per_chunk) * (out->sector_size + 4u) >
            fmt::kMaxChunkBytes) {
        MapCorrupt();
    }
    const std::uint64_t max_count =
        bounds.stream_sectors / out->sectors_per_chunk + fmt::kMapCountSlack;
    std::vector<unsigned char> entries = InflateEntries(
        head.entries, head.entries_size, out->algorithm, count, max_count, fmt::kDiskEntryBytes);
    Transpond(entries.data(), count, fmt::kDiskEntryBytes);
    out->entries.resize(count);
    DecodeOffsets(entries.data(), count, fmt::kDiskEntryBytes, bounds.data_end,
                  [&](std::uint64_t j, std::uint64_t offset, std::uint32_t entry_size) {
                      DiskChunkEntry& e = out->entries[j];
                      e.chunk = ChunkMapItem{offset, entry_size};
                      // DecodeOffsets handles only the first 12 bytes of an entry, so the first
                      // sector is picked up here from the table already transposed back.
                      std::memcpy(&e.first_sector, entries.data() + j * 16 + 12, 4);
                  });
}

// Checks that a map's hash area has exactly one hash per stored chunk and lies inside the image
// data. Empty chunks have no hash: with 16-byte hashes, 5 entries of which 3 are stored need 48
// bytes.
void CheckHashArea(const ChunkMapItem& area, const std::vector<ChunkMapItem>& entries,
                   const MapBounds& bounds) {
    std::uint64_t stored = 0;
    for (const ChunkMapItem& e : entries) {
        stored += e.size != 0 ? 1 : 0;
    }
    if (area.offset == 0 && area.size == 0) {
        return;  // no hashes kept
    }
    if (area.size != stored * fmt::kChunkHashBytes || area.offset > bounds.data_end ||
        area.size > bounds.data_end - area.offset) {
        MapCorrupt();
    }
}

// Joins a bitmap and its values without storing either length. The values must hold
// kChunkHashBytes for each set bit, because SplitIncrementalArea finds the border by counting
// bits. Trailing zero bytes of the bitmap are cut, and a bitmap with no bit set gives an empty
// area.
std::string EncodeIncrementalArea(const std::vector<unsigned char>& bitmap,
                                  const std::string& values) {
    std::size_t used = bitmap.size();
    while (used > 0 && bitmap[used - 1] == 0) {
        --used;
    }
    if (used == 0) {
        return {};
    }
    std::string out(reinterpret_cast<const char*>(bitmap.data()), used);
    out += values;
    return out;
}

// Finds where the bitmap ends by adding up what each of its bytes accounts for: itself plus one
// value per set bit. With 16-byte values and bitmap bytes 05 00 01, the area has 51 bytes; the
// total runs 33, 34, 51 and stops after 3 bytes, leaving 48 bytes of values. An empty area gives
// an empty bitmap and no values.
void SplitIncrementalArea(const std::string& area, std::vector<unsigned char>* bitmap,
                          std::string* values) {
    std::uint64_t total = 0;
    std::size_t length = 0;
    while (total < area.size()) {
        if (length >= area.size()) {
            MapCorrupt();
        }
        const auto byte = static_cast<unsigned char>(area[length++]);
        total += 1 + fmt::kChunkHashBytes * static_cast<unsigned>(std::popcount(byte));
    }
    // Stepping past the area's size means that the last bitmap byte promises more values than
    // there are bytes left.
    if (total != area.size()) {
        MapCorrupt();
    }
    // The bitmap comes back without the zero bytes cut on writing, so a chunk beyond its end
    // counts as not set.
    bitmap->assign(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(length));
    values->assign(area, length, std::string::npos);
}

}  // namespace resizer
