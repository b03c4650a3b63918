/*
 * Pairs a partition that is imaged again with an earlier image of it in the archive, and turns
 * that image into the starting state of the new stream. The work runs in three steps over one
 * ImageList: marking puts an empty additions object on the chosen item, loading replaces the mark
 * with a ChunkMapAndHash read from the file, and taking moves that object out to the caller. The
 * additions pointer of each item is the shared state that tells these steps apart. SamePartition
 * decides identity both when choosing and when taking, while Matches also tests the loaded chunk
 * grid.
 */
#include "resizer/backup/previous_backup.h"

#include <algorithm>
#include <cstring>

#include "resizer/backup/image_format.h"
#include "resizer/library/reserror.h"

namespace resizer {

bool SamePartition(const ImageItem& item, const PartitionParameters& p,
                   const ExtraPartitionParameters& x) {
    // An image without a hash area is refused at once, since unchanged chunks could not be
    // recognised against it. The sector_by_sector flag is not compared here: ChoosePreviousBackup
    // treats it as a preference, and Matches checks what it means for the alignment.
    if (item.kind != ImageItem::kPartition || item.positions.hashes.size == 0) {
        return false;
    }
    const PartitionParameters& o = item.partition;
    return o.sector_size == p.sector_size && o.first_sector == p.first_sector &&
           o.sector_count == p.sector_count && o.type == p.type &&
           o.image_sectors == p.image_sectors && o.block_size == p.block_size &&
           o.values20[0] == p.values20[0] && o.values20[2] == p.values20[2] &&
           o.value27 == p.value27 && o.value28 == p.value28 &&
           o.values29[0] == p.values29[0] && o.values29[2] == p.values29[2] &&
           std::memcmp(o.identifier, p.identifier, sizeof p.identifier) == 0 &&
           std::memcmp(item.extra.identifier, x.identifier, sizeof x.identifier) == 0;
}

std::optional<unsigned> ChoosePreviousBackup(const ImageList& list,
                                             const PartitionParameters& partition,
                                             const ExtraPartitionParameters& extra,
                                             std::uint32_t backup_type) {
    if (backup_type == kFullBackup) {
        return std::nullopt;
    }
    std::optional<unsigned> choice;
    const ImageItem* first = list.GetFirst();
    // The leading point is stepped over, or a differential backup would stop at it before seeing
    // an item. The next point then ends its search.
    const unsigned start = first != nullptr && first->kind == ImageItem::kPoint ? 1 : 0;
    for (unsigned i = start; i < list.GetCount(); ++i) {
        const ImageItem& item = *list.GetByIndex(i);
        if (backup_type == kDifferentialBackup && item.kind == ImageItem::kPoint) {
            break;
        }
        if (!SamePartition(item, partition, extra)) {
            continue;
        }
        // The first candidate holds until one with the same flag comes;
        // the latest such one wins.
        if (!choice || item.extra.sector_by_sector == extra.sector_by_sector) {
            // With candidates at 3 (flag off), 5 and 7 (both on), a new image with the flag on
            // moves from 3 to 5 to 7; with the flag off it stays at 3.
            choice = i;
        }
    }
    return choice;
}

ChunkMapAndHash::ChunkMapAndHash(ri_file* file, const ImageItem& item, std::uint64_t data_end)
    : sector_count_(item.partition.sector_count) {
    const MapBounds bounds{item.partition.image_sectors, data_end};
    ReadPartitionMap(file, item.positions.map, bounds, &map_);
    if (map_.geometry.random_access) {
        // Its chunks live in block storage; an appended sequential image
        // cannot point into it.
        throw Error(ERR_CorruptImage);
    }
    std::uint64_t stored = 0;
    for (ChunkMapItem& e : map_.entries) {
        stored += e.size != 0 ? 1 : 0;
        if (e.size == 0) {
            e.offset = 0;  // not stored: (0, 0) in the new stream's map
        }
    }
    // GetChunkHash walks the packed hashes by this count without a further bounds test, so the
    // sizes must agree here: 3 stored chunks need exactly 48 bytes.
    if (item.positions.hashes.size != stored * format::kChunkHashBytes) {
        throw Error(ERR_CorruptImage);
    }
    hashes_ = ReadArea(file, item.positions.hashes, bounds);
    if (item.positions.incremental.size != 0) {
        SplitIncrementalArea(ReadArea(file, item.positions.incremental, bounds), &bitmap_,
                             &values_);
    }
}

// Two different nonzero algorithms may be paired, but 0 pairs only with 0. Without
// sector-by-sector imaging, the end of the metadata must fall on a chunk boundary of the old grid:
// 63 metadata sectors with alignment 449 give 512, which fits chunks of 512 sectors.
bool ChunkMapAndHash::Matches(const PartitionParameters& p, const ExtraPartitionParameters& x,
                              std::uint32_t algorithm, std::uint64_t metadata_sectors) const {
    const MapGeometry& g = map_.geometry;
    if (p.sector_size != g.sector_size || (algorithm == 0) != (g.algorithm == 0)) {
        return false;
    }
    if (x.sector_by_sector) {
        return g.alignment == 0;
    }
    return p.block_size % g.block_size == 0 &&
           (metadata_sectors + g.alignment) % g.ChunkSectors() == 0;
}

std::uint64_t ChunkMapAndHash::GetMaxChunkCount() const {
    const MapGeometry& g = map_.geometry;
    // For 1000 sectors, 8 per block and 64 blocks per chunk, the divisions give 125 and then 1, so
    // the result is 3. The old map's own length is the lower limit, which lets GetChunkMap copy
    // all its entries.
    return std::max<std::uint64_t>(sector_count_ / g.block_size / g.chunk_blocks + 2,
                                   map_.entries.size());
}

StreamGeometry ChunkMapAndHash::Geometry() const {
    const MapGeometry& g = map_.geometry;
    StreamGeometry out;
    out.sector_size = g.sector_size;
    out.block_size = g.block_size;
    out.chunk_blocks = g.chunk_blocks;
    out.max_chunks = static_cast<std::uint32_t>(GetMaxChunkCount());
    out.alignment = g.alignment;
    return out;
}

void ChunkMapAndHash::GetIncrementalHashBitmap(Bitmap& bitmap) const {
    bitmap.Init(static_cast<unsigned>(bitmap_.size() * 8));
    for (std::size_t i = 0; i < bitmap_.size() * 8; ++i) {
        if ((bitmap_[i / 8] >> (i % 8) & 1) != 0) {
            bitmap.Set(static_cast<unsigned>(i));
        }
    }
}

std::vector<ChunkMapItem> ChunkMapAndHash::GetChunkMap() const {
    std::vector<ChunkMapItem> out(GetMaxChunkCount());
    std::copy(map_.entries.begin(), map_.entries.end(), out.begin());
    return out;
}

// Spreads the packed hashes out to one slot per entry. Entry sizes 100, 0, 50 put the first hash
// in slot 0 and the second in slot 2; slot 1 stays zero and does not advance next.
std::vector<unsigned char> ChunkMapAndHash::GetChunkHash() const {
    std::vector<unsigned char> out(GetMaxChunkCount() * format::kChunkHashBytes, 0);
    std::size_t next = 0;
    for (std::size_t i = 0; i < map_.entries.size(); ++i) {
        if (map_.entries[i].size != 0) {
            std::memcpy(&out[i * format::kChunkHashBytes], hashes_.data() + next,
                        format::kChunkHashBytes);
            next += format::kChunkHashBytes;
        }
    }
    return out;
}

void MarkPreviousBackup(ImageList& list, const PartitionParameters& partition,
                        const ExtraPartitionParameters& extra, std::uint32_t backup_type) {
    const std::optional<unsigned> chosen =
        ChoosePreviousBackup(list, partition, extra, backup_type);
    if (chosen) {
        ImageItem& item = *list.GetByIndex(*chosen);
        // Additions already present are kept, so a second partition choosing the same image
        // neither adds another mark nor discards a loaded map.
        if (item.additions == nullptr) {
            item.additions = std::make_unique<ImageItemAdditions>();
        }
    }
}

void LoadPreviousBackups(ImageList& list, ri_file* file, std::uint64_t data_end) {
    std::vector<ImageItem*> marked;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        ImageItem* item = list.GetByIndex(i);
        if (item->additions != nullptr && item->kind == ImageItem::kPartition) {
            marked.push_back(item);
        }
    }
    std::stable_sort(marked.begin(), marked.end(), [](const ImageItem* a, const ImageItem* b) {
        return a->positions.map.offset < b->positions.map.offset;
    });
    for (ImageItem* item : marked) {
        if (dynamic_cast<ChunkMapAndHash*>(item->additions.get()) != nullptr) {
            continue;  // loaded by an earlier call
        }
        item->additions.reset();
        item->additions = std::make_unique<ChunkMapAndHash>(file, *item, data_end);
    }
}

std::unique_ptr<ChunkMapAndHash> TakePreviousBackup(ImageList& list,
                                                    const PartitionParameters& partition,
                                                    const ExtraPartitionParameters& extra,
                                                    std::uint32_t algorithm,
                                                    std::uint64_t metadata_sectors,
                                                    unsigned& index) {
    // Index 0 is also a valid position, so the caller must test the returned pointer and not the
    // index.
    index = 0;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
        ImageItem& item = *list.GetByIndex(i);
        // Only loaded images count; a bare mark is never taken for one.
        auto* loaded = dynamic_cast<ChunkMapAndHash*>(item.additions.get());
        if (loaded == nullptr || !SamePartition(item, partition, extra) ||
            !loaded->Matches(partition, extra, algorithm, metadata_sectors)) {
            continue;
        }
        index = i;
        return std::unique_ptr<ChunkMapAndHash>(
            static_cast<ChunkMapAndHash*>(item.additions.release()));
    }
    return nullptr;
}

}  // namespace resizer
