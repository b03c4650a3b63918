/*
 * Builds an archive in one growing byte string and reads its images back. The sequential paths
 * append data first and then the structures that hold its offsets, so chunks come before their map
 * and the image list comes last, in Finish. The random-access paths work on a memory file made
 * from the same bytes, through a block storage and free list, and put the result back once the
 * stream is flushed. The list writer carries the block size and the free chain's head from one
 * image to the next, and the table of stored chunks lets a later partition share earlier ones.
 */
#include "tests/support/image_forge.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>

#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_layout.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_reader.h"
#include "tests/file/memory_file.h"

namespace test_support {

using resizer::ChunkMapItem;

ImageForge::ImageForge() = default;

// The offset is the length before the append, so the returned item stays valid while the archive
// only grows. The size is kept in 32 bits, which limits one area to under 4 GiB.
ChunkMapItem ImageForge::Append(const std::string& bytes) {
    const ChunkMapItem item{bytes_.size(), static_cast<std::uint32_t>(bytes.size())};
    bytes_ += bytes;
    return item;
}

// Adds a point to the list only; no archive bytes are written. An empty description goes in as a
// null pointer with length 0.
void ImageForge::AddPoint(std::uint32_t time, long zone, const std::string& description,
                          std::uint32_t type, std::optional<std::array<unsigned char, 16>> id) {
    std::array<unsigned char, 16> value{};
    if (id) {
        value = *id;
    } else {
        // A default id takes its first byte from the list's count, so points added one after
        // another get different ids: with 2 counted, the byte is 3. It is one byte wide and wraps,
        // and the fixed last byte keeps the id from being all zeros.
        value[0] = static_cast<unsigned char>(list_.GetCount() + 1);
        value[15] = 0xA5;
    }
    list_.AddPointInTime(time, zone, description.empty() ? nullptr : description.data(),
                         static_cast<unsigned>(description.size()), type, value.data());
}

// Cuts the image into chunks by the geometry, then appends the map, the hashes and the incremental
// area, and last adds the list item with their positions. The map has to follow the chunks because
// its entries hold their offsets.
resizer::PartitionPositions ImageForge::AddPartition(const ForgedPartition& in) {
    const resizer::MapGeometry& g = in.geometry;
    const std::uint32_t block_bytes = g.block_size * g.sector_size;
    const std::uint64_t sectors = in.image.size() / g.sector_size;
    const std::uint64_t chunk_sectors = g.ChunkSectors();
    // Rounds up, counting the alignment sectors that precede the image in the stream. With 1000
    // sectors, alignment 63 and 128 sectors per chunk, (1000 + 63 + 127) / 128 gives 9 chunks; 8
    // would cover 1024 of the 1063 sectors.
    const std::uint64_t chunks = (sectors + g.alignment + chunk_sectors - 1) / chunk_sectors;
    const resizer::ChunkShape shape{g.chunk_blocks, block_bytes, g.algorithm};

    std::vector<ChunkMapItem> entries(chunks);
    std::string hashes;
    for (std::uint64_t c = 0; c < chunks; ++c) {
        resizer::ChunkContent content;
        content.bitmap.assign(shape.BitmapBytes(), 0);
        for (std::uint32_t b = 0; b < g.chunk_blocks; ++b) {
            // The block's bytes in the stream; sectors before the partition
            // (alignment) and after its end are zeros.
            std::string block(block_bytes, '\0');
            for (std::uint32_t s = 0; s < g.block_size; ++s) {
                // Position in the stream, which runs ahead of the image by the alignment. With
                // alignment 63, stream sector 63 is image sector 0, and sectors 0 to 62 stay zero
                // in the block.
                const std::uint64_t stream_sector = c * chunk_sectors + b * g.block_size + s;
                if (stream_sector < g.alignment || stream_sector - g.alignment >= sectors) {
                    continue;
                }
                std::memcpy(block.data() + s * g.sector_size,
                            in.image.data() + (stream_sector - g.alignment) * g.sector_size,
                            g.sector_size);
            }
            if (block.find_first_not_of('\0') == std::string::npos) {
                continue;
            }
            // Bits count from the lowest in each byte, so block 10 sets bit 2 of byte 1. The
            // stored blocks are packed without gaps, and the bitmap alone tells where each
            // belongs; ReadBackPartition relies on the same order.
            content.bitmap[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
            content.blocks += block;
        }
        if (content.blocks.empty()) {
            continue;
        }
        // The hash is taken over the bitmap and blocks before compression, so equal content
        // matches whatever algorithm stored it.
        const auto hash = resizer::ChunkHash(content);
        auto old = std::find_if(stored_.begin(), stored_.end(),
                                [&](const auto& s) { return s.first == hash; });
        if (in.reuse && old != stored_.end()) {
            entries[c] = old->second;
        } else {
            entries[c] = Append(resizer::EncodeChunk(shape, content));
            // Chunks are recorded even when reuse is off, so a later partition that asks for reuse
            // can find them. The search runs from the front and takes the oldest match.
            stored_.emplace_back(hash, entries[c]);
        }
        // Reused chunks add their hash too, but chunks without blocks were skipped above. The hash
        // area therefore has one 16-byte value per non-empty entry, in chunk order, and not one
        // per map entry.
        hashes.append(reinterpret_cast<const char*>(hash.data()), hash.size());
    }

    resizer::PartitionPositions positions;
    positions.map = Append(resizer::EncodePartitionMap(g, entries));
    if (in.keep_hashes && !hashes.empty()) {
        positions.hashes = Append(hashes);
    }
    const std::string incremental =
        resizer::EncodeIncrementalArea(in.incremental_bitmap, in.incremental_values);
    if (!incremental.empty()) {
        positions.incremental = Append(incremental);
    }

    resizer::PartitionParameters params = in.params;
    // A value the test set itself is kept, so the list item can be made to disagree with the image
    // on purpose.
    if (params.sector_size == 0) {
        params.sector_size = g.sector_size;
    }
    if (params.sector_count == 0) {
        params.sector_count = static_cast<std::uint32_t>(sectors);
    }
    if (params.image_sectors == 0) {
        params.image_sectors = static_cast<std::uint32_t>(sectors);
    }
    // Taken from the geometry whatever the parameters say, since the map was encoded with it.
    params.block_size = g.block_size;
    list_.AddPartition(params, in.extra, positions);
    return positions;
}

// Collects the sectors that hold data into chunks and appends the disk map after them. The image
// needs at least one sector, because the last sector is the count less one.
ChunkMapItem ImageForge::AddDisk(const ForgedDisk& in) {
    resizer::DiskMap map;
    map.sector_size = in.sector_size;
    map.sectors_per_chunk = in.sectors_per_chunk;
    map.algorithm = in.algorithm;
    const std::uint32_t sectors = static_cast<std::uint32_t>(in.image.size() / in.sector_size);
    std::vector<resizer::SectorRecord> pending;
    // Writes the collected sectors as one chunk, keyed by its first sector. A chunk is full by its
    // number of stored sectors, not by the range they span: with 16 per chunk and data in sectors
    // 0 to 9 and 100 to 109, the first chunk holds 0 to 9 and 100 to 105, and the second starts at
    // 106.
    auto close = [&] {
        if (!pending.empty()) {
            const std::uint32_t first = pending.front().sector;
            map.entries.push_back({Append(resizer::EncodeDiskChunk(in.algorithm, pending)), first});
            pending.clear();
        }
    };
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::string sector = in.image.substr(static_cast<std::size_t>(s) * in.sector_size,
                                             in.sector_size);
        if (sector.find_first_not_of('\0') == std::string::npos) {
            continue;  // a disk image keeps only the sectors that hold data
        }
        pending.push_back({s, std::move(sector)});
        if (pending.size() == in.sectors_per_chunk) {
            close();
        }
    }
    // Stores the last, partly filled chunk; without it the tail of the disk would be lost.
    close();
    const ChunkMapItem area = Append(resizer::EncodeDiskMap(map));
    resizer::HardDiskParameters params = in.params;
    params.sector_size = in.sector_size;
    params.last_sector = sectors - 1;
    if (params.geometry.sectorsPerTrack == 0) {
        params.geometry.sectorsPerTrack = 63;
    }
    params.stored_sectors = sectors;
    list_.AddHardDisk(params, area);
    return area;
}

namespace {

// The archive's bytes as a block storage with its free list, for one write.
struct ForgeBlocks {
    // The default block size is written into the list itself, so the trailer and later images use
    // the same one. The free list starts from the chain head that the previous write left in the
    // list.
    ForgeBlocks(const std::string& bytes, resizer::ImageListWriter& list) : file(bytes) {
        if (list.block_size == 0) {
            list.block_size = 4096;
        }
        storage.SetBlockSize(list.block_size);
        free.Initialize(&storage, list.carried);
    }
    // Stores what is left, then gives the bytes and the chain head back.
    void Finish(resizer::RandomAccessStream& stream, std::string& bytes,
                resizer::ImageListWriter& list) {
        // The flush comes first because it can still change blocks. If it fails, the exception
        // leaves the forge's bytes and chain head as they were.
        const Common::Error error = stream.IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0);
        if (error.Code() != 0) {
            throw error;
        }
        list.carried = free.PreviousFSD();
        bytes = file.Bytes();
    }
    // Declared before the storage, which keeps its address and is initialized after it.
    file_test::memory_file file;
    resizer::BlockStorage storage{&file};
    resizer::FreeBlocksList free;
};

// Reads a header store kept as one length byte followed by that many bytes: a first byte of 40
// gives the 40 bytes after it. The length comes from the archive, not from the area's size.
std::string StoreAt(const std::string& bytes, const ChunkMapItem& area) {
    const auto n = static_cast<unsigned char>(bytes.at(area.offset));
    return bytes.substr(area.offset + 1, n);
}

}  // namespace

// Writes only the sectors that differ from the starting content, which is the base image or zeros.
// The list item is added after the flush, when the header's area can be asked for.
resizer::PartitionPositions ImageForge::AddRandomAccessPartition(const ForgedRandomAccess& in) {
    const std::uint64_t sectors = in.image.size() / in.sector_size;
    resizer::PartitionParameters params = in.params;
    // Unlike in AddPartition, these sizes replace whatever the parameters held.
    params.sector_size = in.sector_size;
    params.sector_count = static_cast<std::uint32_t>(sectors);
    params.image_sectors = static_cast<std::uint32_t>(sectors);
    params.block_size = in.fs_block;
    resizer::ExtraPartitionParameters extra = in.extra;

    ForgeBlocks blocks(bytes_, list_);
    resizer::RandomAccessStream stream(&blocks.storage, &blocks.free, sectors - 1);
    std::string base;
    if (in.base) {
        // The index must name an item already in the list whose map position is a random-access
        // header.
        const resizer::ImageItem* item = list_.GetByIndex(*in.base);
        const std::string store = StoreAt(bytes_, item->positions.map);
        resizer::StoreReader header(store.data(), static_cast<unsigned>(store.size()));
        {
            // The base's content, read through a stream of its own.
            resizer::BlockStorage read_only(static_cast<ri_file*>(&blocks.file));
            read_only.SetBlockSize(list_.block_size);
            // A second reader over the same store, so that the one passed to InheritImage below
            // has not been read from yet.
            resizer::StoreReader again(store.data(), static_cast<unsigned>(store.size()));
            auto reader = resizer::RandomAccessStream::OpenStream(&read_only, &again, sectors - 1);
            base.assign(in.image.size(), '\0');
            const Common::Error error =
                reader->IoOp(Fdisk::DISK_OP_READ, 0, base.data(), sectors);
            if (error.Code() != 0) {
                throw error;
            }
        }
        stream.InheritImage(&header);
        // Links the new list item to the image it inherits from.
        extra.previous_index = *in.base;
    } else {
        stream.Initialize(params, in.chunk_bytes, in.algorithm);
        stream.BuildHeader();
        // A new image reads as zeros, so runs of zero sectors are never written.
        base.assign(in.image.size(), '\0');
    }
    // Runs of sectors that differ from what the image starts with.
    for (std::uint64_t s = 0; s < sectors;) {
        auto same = [&](std::uint64_t at) {
            return std::memcmp(in.image.data() + at * in.sector_size,
                               base.data() + at * in.sector_size, in.sector_size) == 0;
        };
        if (same(s)) {
            ++s;
            continue;
        }
        std::uint64_t end = s + 1;
        while (end < sectors && !same(end)) {
            ++end;
        }
        const Common::Error error = stream.IoOp(
            Fdisk::DISK_OP_WRITE, s, const_cast<char*>(in.image.data() + s * in.sector_size),
            end - s);
        if (error.Code() != 0) {
            throw error;
        }
        s = end;
    }
    blocks.Finish(stream, bytes_, list_);
    resizer::PartitionPositions positions;
    positions.map = stream.HeaderArea();
    list_.AddPartition(params, extra, positions);
    return positions;
}

// The item's fields are copied before the list grows, since adding an item may move the ones it
// holds. The new item gets a map position only, no hash or incremental area, and the sequential
// item stays in the list.
resizer::PartitionPositions ImageForge::AddConvertedPartition(unsigned index) {
    const resizer::ImageItem* item = list_.GetByIndex(index);
    const resizer::PartitionParameters params = item->partition;
    const resizer::ExtraPartitionParameters extra = item->extra;
    const ChunkMapItem area = item->positions.map;
    const std::string store = StoreAt(bytes_, area);
    resizer::StoreReader header(store.data(), static_cast<unsigned>(store.size()));
    ForgeBlocks blocks(bytes_, list_);
    resizer::RandomAccessStream stream(&blocks.storage, &blocks.free, params.image_sectors - 1ull);
    stream.ConvertFromOldFormat(&header, area);
    blocks.Finish(stream, bytes_, list_);
    resizer::PartitionPositions positions;
    positions.map = stream.HeaderArea();
    list_.AddPartition(params, extra, positions);
    return positions;
}

// Call it once, after all images: the list describes what was added so far, and the returned bytes
// include it.
std::string ImageForge::Finish() {
    file_test::memory_file file(bytes_);
    // Moves behind the stored data, so the list does not overwrite the first chunks.
    file.SeekEnd(0);
    list_.SaveImageList(&file);
    bytes_ = file.Bytes();
    return bytes_;
}

// Gives an empty string when the converter cannot be opened or the conversion fails. ICU calls do
// nothing once the status holds an error, so a single check at the end covers both.
std::string Bocu1(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* bocu = ucnv_open("BOCU-1", &status);
    std::string out(text.size() * 4 + 8, '\0');
    const int32_t n = ucnv_fromUChars(bocu, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()), &status);
    ucnv_close(bocu);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Rebuilds the whole chunk stream, then cuts off the alignment sectors to get the image.
std::string ReadBackPartition(ri_file* file, const resizer::ImageItem& item,
                              std::uint64_t data_end) {
    const resizer::PartitionParameters& p = item.partition;
    resizer::PartitionMap map;
    resizer::ReadPartitionMap(file, item.positions.map, {p.image_sectors, data_end}, &map);
    const resizer::MapGeometry& g = map.geometry;
    const std::uint32_t block_bytes = g.block_size * g.sector_size;
    const resizer::ChunkShape shape{g.chunk_blocks, block_bytes, g.algorithm};
    const std::uint64_t chunk_sectors = g.ChunkSectors();
    std::string stream((map.entries.size() * chunk_sectors) * g.sector_size, '\0');
    for (std::size_t c = 0; c < map.entries.size(); ++c) {
        if (map.entries[c].size == 0) {
            continue;
        }
        const std::string stored = resizer::ReadArea(file, map.entries[c], {0, data_end});
        const resizer::ChunkContent content = resizer::DecodeChunk(shape, stored);
        std::size_t at = 0;
        for (std::uint32_t b = 0; b < g.chunk_blocks; ++b) {
            if (((content.bitmap[b / 8] >> (b % 8)) & 1) == 0) {
                continue;
            }
            std::memcpy(stream.data() + (c * chunk_sectors + b * g.block_size) * g.sector_size,
                        content.blocks.data() + at, block_bytes);
            // Advances only for stored blocks. With blocks of 4096 bytes and bits 0 and 3 set, the
            // second packed block is read at 4096 and lands at 12288 in the chunk.
            at += block_bytes;
        }
    }
    std::string image(static_cast<std::size_t>(p.image_sectors) * g.sector_size, '\0');
    const std::size_t skip = static_cast<std::size_t>(g.alignment) * g.sector_size;
    if (stream.size() > skip) {
        stream.erase(0, skip);
        // The stream is usually longer than the image, as chunks are whole, but a map may also
        // cover less; the rest of the image then stays zero.
        std::memcpy(image.data(), stream.data(), std::min(stream.size(), image.size()));
    }
    return image;
}

// Sectors without a record read as zeros, and records past the disk's last sector are dropped.
std::string ReadBackDisk(ri_file* file, const resizer::ImageItem& item, std::uint64_t data_end) {
    const std::uint64_t sectors = item.disk.last_sector + 1;
    resizer::DiskMap map;
    resizer::ReadDiskMap(file, item.disk_map, {sectors, data_end}, &map);
    std::string image(static_cast<std::size_t>(sectors) * map.sector_size, '\0');
    for (const resizer::DiskChunkEntry& e : map.entries) {
        const std::string stored = resizer::ReadArea(file, e.chunk, {0, data_end});
        for (const resizer::SectorRecord& r :
             resizer::DecodeDiskChunk(map.algorithm, map.sector_size, map.sectors_per_chunk,
                                      stored)) {
            if (r.sector < sectors) {
                std::memcpy(image.data() + static_cast<std::size_t>(r.sector) * map.sector_size,
                            r.bytes.data(), map.sector_size);
            }
        }
    }
    return image;
}

}  // namespace test_support
