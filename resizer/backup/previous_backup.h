// The previous backup of a partition imaged again: which earlier image of
// the archive a new incremental or differential image is based on, that
// image's map, chunk hashes and incremental-hash area loaded as the new
// stream's starting state (the output stream's hash test then drops every
// chunk unchanged since then).
//
// Why: an appended point stores only what changed. Its chunk map starts as a
// copy of the previous image's, so a chunk whose MD5 (taken over the
// uncompressed chunk: used-block bitmap, then block data) equals the earlier
// one keeps the earlier offset and is not written again. That is only sound
// when the old chunk grid is the new one, hence the strict pairing rules
// (SamePartition, Matches).
//
// Contract: the loader throws resizer errors ("Image corrupted" for a hash
// area that is not 16 bytes per stored chunk or an incremental area that does
// not split exactly; "Read error" with the file's error nested); every area
// is bounded by the image data before it is read. ChoosePreviousBackup and
// the getters never fail.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file/file.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/output_stream.h"

namespace resizer {

// The image's backup types as the list stores them.
enum BackupType : std::uint32_t {
    kFullBackup = 0,
    kDifferentialBackup = 1,
    kIncrementalBackup = 2,
    kIncrementalBackupToo = 3,  // treated as 2
};

// A partition item with chunk hashes that describes the same partition, with
// the same geometry and identifiers, as partition and extra.
bool SamePartition(const ImageItem& item, const PartitionParameters& partition,
                   const ExtraPartitionParameters& extra);

// The list index of the image a new image of partition is based on, or none:
// none for a full backup; a differential one looks only under the archive's
// first point; otherwise the latest candidate with the same sector-by-sector
// flag, else the first candidate.
std::optional<unsigned> ChoosePreviousBackup(const ImageList& list,
                                             const PartitionParameters& partition,
                                             const ExtraPartitionParameters& extra,
                                             std::uint32_t backup_type);

// A previous image loaded from the archive; hangs on its item until a new
// image takes it as its stream's starting state.
class ChunkMapAndHash final : public ImageItemAdditions, public PreviousBackup {
  public:
    // Reads the item's map, hashes and incremental area; throws.
    ChunkMapAndHash(ri_file* file, const ImageItem& item, std::uint64_t data_end);

    // Whether a new image of partition/extra, compressed with algorithm and
    // with metadata_sectors before its block area, can continue this one's
    // chunk grid.
    bool Matches(const PartitionParameters& partition, const ExtraPartitionParameters& extra,
                 std::uint32_t algorithm, std::uint64_t metadata_sectors) const;

    const MapGeometry& MapShape() const { return map_.geometry; }
    std::uint64_t GetMaxChunkCount() const;

    // As a stream's starting state: the map's geometry with GetMaxChunkCount
    // chunks; the map's entries, then (0, 0); 16 bytes per entry, the stored
    // chunk's hash or zeros for an entry not stored; the incremental area.
    StreamGeometry Geometry() const override;
    bool KeepsHashes() const override { return true; }
    std::vector<ChunkMapItem> GetChunkMap() const override;
    std::vector<unsigned char> GetChunkHash() const override;
    void GetIncrementalHashBitmap(Bitmap& bitmap) const override;
    void GetIncrementalHashValues(std::string& values) const override { values = values_; }
    const std::vector<unsigned char>& IncrementalBitmapBytes() const { return bitmap_; }

  private:
    PartitionMap map_;
    std::uint32_t sector_count_ = 0;
    std::string hashes_;  // packed: 16 bytes per stored chunk
    std::vector<unsigned char> bitmap_;
    std::string values_;
};

// The appender's walk over its list, in calling order: mark the chosen image
// of every partition to be imaged, load the marked ones (in file order, so
// the archive is read front to back), then hand each one to the first new
// image that can continue it (which then owns it; a second partition that
// matches the same image is imaged in full).
void MarkPreviousBackup(ImageList& list, const PartitionParameters& partition,
                        const ExtraPartitionParameters& extra, std::uint32_t backup_type);
// Throws; items loaded before a failure keep their object, the failing one
// has none.
void LoadPreviousBackups(ImageList& list, ri_file* file, std::uint64_t data_end);
// Null (index 0) when no loaded image fits.
std::unique_ptr<ChunkMapAndHash> TakePreviousBackup(ImageList& list,
                                                    const PartitionParameters& partition,
                                                    const ExtraPartitionParameters& extra,
                                                    std::uint32_t algorithm,
                                                    std::uint64_t metadata_sectors,
                                                    unsigned& index);

}  // namespace resizer
