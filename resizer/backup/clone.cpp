/*
 * Clones chosen points in two passes. The first reads the maps of the chosen points and merges the
 * chunks they reference into sorted source ranges. The second goes point by point: it copies the
 * ranges a map needs, rewrites the map's offsets to where those ranges landed, hands map and areas
 * to the target and closes it. The ranges and the count of those already copied are shared by the
 * points, so a later point reuses bytes copied for an earlier one. The two targets at the end
 * write through a builder's output or straight into a file.
 */
#include "resizer/backup/clone.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "resizer/backup/chunk_map.h"
#include "resizer/backup/clone_input_stream.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/library/compression_format.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

// This also bounds how many bytes go out between two cancel checks, and a piece of this size fits
// the unsigned length that WriteBuffer takes.
constexpr std::size_t kCloneBuffer = 0x400000;  // one copy piece

[[noreturn]] void CloneListCorrupt() {
    throw Error(ERR_CorruptAttributeList);
}

// Maps are written again with zlib level 9 unless the source stored them
// uncompressed; the header keeps the chunks' own compression marker, which
// every zlib-format map decodes under.
std::uint32_t MapAlgorithm(std::uint32_t source) {
    return source == compression_format::kNone ? compression_format::kNone
                                               : compression_format::kZlibLevel9;
}

// The first byte counts the header bytes after itself, so a 15 there yields 16 bytes. The cast to
// unsigned char keeps values from 128 up from turning negative where char is signed.
std::string MapHeader(const std::string& area) {
    // The map readers have checked that the header byte leaves entries.
    return area.substr(0, 1 + static_cast<unsigned char>(area[0]));
}

// Good for one Run: the range index, the byte count and the shift start from their initial values
// and are not reset afterwards.
class PointCloner {
  public:
    PointCloner(const CloneSource& source, CloneTarget& target, volatile bool* cancel,
                ProgressFunction progress)
        : source_(source), target_(target), cancel_(cancel), progress_(progress),
          stream_(source.file, source.data_end, source.file_lock) {}

    // The first loop reads the maps of the chosen points before the target gets a byte, so a wrong
    // index or a map that cannot be read leaves the target as it was. The list is taken by value
    // because it is sorted here.
    void Run(std::vector<unsigned> points, std::uint64_t* complete_end) {
        if (points.empty()) {
            CloneListCorrupt();
        }
        // Points keep their order in the list whatever order they were named
        // in; a point named twice is cloned once (two points with one id
        // would make an archive whose points cannot be told apart).
        std::sort(points.begin(), points.end());
        // unique drops neighbouring duplicates, so it depends on the sort: 5, 2, 5 becomes 2, 5, 5
        // and then 2, 5.
        points.erase(std::unique(points.begin(), points.end()), points.end());
        for (const unsigned index : points) {
            const ImageItem* point = source_.list->GetByIndex(index);
            if (point == nullptr || point->kind != ImageItem::kPoint) {
                CloneListCorrupt();
            }
            for (const ImageItem* item : ItemsOf(index)) {
                stream_.AddImageItem(*item);
            }
        }
        // Sorting waits until all points are collected, so a chunk that two points share falls
        // into one range and is copied with the first of them.
        stream_.SortChunks();
        total_ = stream_.GetSizeChunksInBytes();
        // Done and total are reported as 32-bit numbers. For 3 TiB, a shift of 9 gives 6442450944,
        // which is too large, and a shift of 10 gives 3221225472, which fits.
        while ((total_ >> shift_) > 0xFFFFFFFFull) {
            ++shift_;
        }
        buffer_ = std::make_unique<unsigned char[]>(kCloneBuffer);
        for (const unsigned index : points) {
            // No null check is needed here: the first loop has accepted this index, provided the
            // list does not change during the run.
            const ImageItem& point = *source_.list->GetByIndex(index);
            target_.AddPointInTime(point.time, point.zone, point.description, point.backup_type,
                                   point.id.data());
            for (const ImageItem* item : ItemsOf(index)) {
                if (item->kind == ImageItem::kDisk) {
                    CloneDisk(*item);
                } else {
                    // ItemsOf lets through disks and partitions alone, so what is not a disk is a
                    // partition.
                    ClonePartition(*item);
                }
            }
            // Always set: the trailer's description is the newest point's on
            // reading, so a point without one must not inherit the last.
            target_.SetDescription(point.description);
            target_.Close();
            // Set after Close has returned, so when a later point throws, the value still names
            // the end of the last complete archive.
            if (complete_end != nullptr) {
                *complete_end = target_.GetPosition();
            }
        }
    }

  private:
    // The disks and partitions under the point at index.
    std::vector<const ImageItem*> ItemsOf(unsigned index) const {
        // The list is flat: a point's items follow it up to the next point or the end of the list.
        // For point, disk, partition, point, index 0 yields items 1 and 2. The pointers lead into
        // the source list, which must stay unchanged while they are in use.
        std::vector<const ImageItem*> items;
        for (unsigned i = index + 1;; ++i) {
            const ImageItem* item = source_.list->GetByIndex(i);
            if (item == nullptr || item->kind == ImageItem::kPoint) {
                break;
            }
            if (item->kind != ImageItem::kDisk && item->kind != ImageItem::kPartition) {
                throw Error(ERR_CorruptImage);
            }
            items.push_back(item);
        }
        return items;
    }

    // An area of size 0 gives an empty string without touching the file, and the target then
    // writes nothing for it.
    std::string Read(const ChunkMapItem& area) {
        if (area.size == 0) {
            return {};
        }
        Common::Locker<Mutex> hold(source_.file_lock);
        return ReadArea(source_.file, area, {0, source_.data_end});
    }

    // Copies every range not copied yet that starts at or before offset.
    void CopyUpTo(std::uint64_t offset) {
        // The index moves forward across calls and points, so each range is copied at most once
        // and in source order. With ranges starting at 100, 500 and 900, offset 600 copies the
        // first two, and a later call with 200 copies nothing.
        const std::size_t upto = stream_.GetLastChunkIndexByOffset(offset);
        for (; next_ < upto; ++next_) {
            // The target's position is recorded before the first piece is written, because that is
            // where the range will begin. Nothing else may be written until the range is complete,
            // or the offsets computed within it would be wrong.
            const CloneChunkItem& range = stream_.GetItem(target_.GetPosition(), next_);
            for (std::uint64_t done = 0; done < range.size;) {
                // A range of 10 MiB goes out as pieces of 4, 4 and 2 MiB.
                const auto piece =
                    static_cast<unsigned>(std::min<std::uint64_t>(kCloneBuffer, range.size - done));
                {
                    // Seek and read share one lock, so another user of the source file that takes
                    // it cannot move the position between them. It is released before the write,
                    // so a slow target does not hold up the source.
                    Common::Locker<Mutex> hold(source_.file_lock);
                    source_.file->Seek(static_cast<file_off_t>(range.offset + done));
                    source_.file->Read(buffer_.get(), piece);
                    if (source_.file->Bad()) {
                        ThrowFileError(source_.file->GetError(), ERR_ReadError);
                    }
                }
                target_.WriteBuffer(buffer_.get(), piece);
                done += piece;
                copied_ += piece;
                if (progress_ != nullptr) {
                    // Both numbers use the same shift. The copied bytes cannot exceed the total,
                    // since each range counts once, so this value fits 32 bits as well.
                    progress_(static_cast<unsigned>(copied_ >> shift_),
                              static_cast<unsigned>(total_ >> shift_));
                }
                // The request is noticed after a piece has gone out, so the target may end in a
                // partly copied range. The guarded form cuts that off.
                if (cancel_ != nullptr && *cancel_) {
                    throw Error(ERR_Canceled);
                }
            }
        }
    }

    // The chunks a map references go before it; a map that (unlike the
    // builder's) lies before some of its chunks takes them along first.
    template <class Entries, class Chunk>
    void CopyFor(const ChunkMapItem& map, const Entries& entries, Chunk chunk) {
        // GetNewOffset refuses a range that is not copied yet, so this must run before the entries
        // are remapped. With the map at 1000 and chunks at 200 and 1500, copying goes up to 1500.
        // A chunk's start is enough, because the range holding it starts no later and is copied
        // whole.
        std::uint64_t last = map.offset;
        for (const auto& e : entries) {
            if (chunk(e).size != 0) {
                last = std::max(last, chunk(e).offset);
            }
        }
        CopyUpTo(last);
    }

    void CloneDisk(const ImageItem& item) {
        // AddImageItem collected nothing for such a disk, so it is listed with an empty map and no
        // range is copied.
        if (item.disk_map.size == 0) {
            target_.AddHardDisk(item.disk, {});
            return;
        }
        // The raw bytes are kept beside the decoded map because the new map reuses their header.
        const std::string area = Read(item.disk_map);
        DiskMap map;
        DecodeDiskMap(reinterpret_cast<const unsigned char*>(area.data()), item.disk_map.size,
                      {item.disk.last_sector + 1, source_.data_end}, &map);
        CopyFor(item.disk_map, map.entries, [](const DiskChunkEntry& e) { return e.chunk; });
        for (DiskChunkEntry& e : map.entries) {
            // An entry of size 0 references no stored bytes and was not collected, so it keeps its
            // offset; looking it up could fail.
            if (e.chunk.size != 0) {
                e.chunk.offset = stream_.GetNewOffset(e.chunk.offset, e.chunk.size);
            }
        }
        // The map is added after its chunks are in the target, so the new offsets it carries point
        // backwards.
        target_.AddHardDisk(item.disk, MapHeader(area) + EncodeDiskEntries(
                                                             map.entries,
                                                             MapAlgorithm(map.algorithm)));
    }

    void ClonePartition(const ImageItem& item) {
        const MapBounds bounds{item.partition.image_sectors, source_.data_end};
        const std::string area = Read(item.positions.map);
        PartitionMap map;
        DecodePartitionMap(reinterpret_cast<const unsigned char*>(area.data()),
                           item.positions.map.size, bounds, &map);
        if (map.geometry.random_access) {
            throw Error(ERR_CorruptImage);  // refused when collecting already
        }
        // Checked before CopyFor, so a refusal comes before this partition adds anything to the
        // target.
        CheckHashArea(item.positions.hashes, map.entries, bounds);
        CopyFor(item.positions.map, map.entries, [](const ChunkMapItem& e) { return e; });
        for (ChunkMapItem& e : map.entries) {
            if (e.size != 0) {
                e.offset = stream_.GetNewOffset(e.offset, e.size);
            }
        }
        const std::string entries =
            EncodePartitionEntries(map.entries, map.entries.size(),
                                   MapAlgorithm(map.geometry.algorithm));
        // Unlike the chunks, these two areas are held whole in memory, because AddPartition takes
        // them together with the map and writes all three in a row.
        const std::string hashes = Read(item.positions.hashes);
        const std::string incremental = Read(item.positions.incremental);
        target_.AddPartition(item.partition, item.extra, MapHeader(area) + entries, hashes,
                             incremental);
    }

    const CloneSource& source_;
    CloneTarget& target_;
    // Read again after each piece, so the caller can set it while the clone runs.
    volatile bool* cancel_;
    ProgressFunction progress_;
    CloneInputStream stream_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t next_ = 0;  // the first range not copied yet
    // Bytes copied over all points, compared with total_ for progress.
    std::uint64_t copied_ = 0;
    std::uint64_t total_ = 0;
    unsigned shift_ = 9;  // progress in 512-byte units, coarser past 2 TiB
};

}  // namespace

// When this throws, the target keeps whatever was written so far, and cutting it back is left to
// the caller.
void ClonePoints(const CloneSource& source, CloneTarget& target, const unsigned* points,
                 unsigned count, volatile bool* cancel, ProgressFunction progress,
                 std::uint64_t* complete_end) {
    if (count == 0 || points == nullptr) {
        CloneListCorrupt();
    }
    PointCloner cloner(source, target, cancel, progress);
    cloner.Run(std::vector<unsigned>(points, points + count), complete_end);
}

Common::Error ClonePointsGuarded(const CloneSource& source, CloneTarget& target,
                                 const unsigned* points, unsigned count, volatile bool* cancel,
                                 ProgressFunction progress) {
    // Starts as the target's present position, so a failure before the first point is complete
    // cuts back to there. If points end at 5000 and 9000 and the third fails at 12000, the cut is
    // at 9000.
    std::uint64_t complete_end = target.GetPosition();
    const Common::Error error = Guard([&] {
        ClonePoints(source, target, points, count, cancel, progress, &complete_end);
    });
    if (error.Code() != 0) {
        // What follows the last trailer (a point no list describes, or part
        // of a failed write) goes.
        target.Truncate(complete_end).DiscardError();
    }
    // The caller gets the error that stopped the clone, whatever the cut returned.
    return error;
}

// --- RawBuilder ---

std::uint64_t RawBuilder::GetPosition() const {
    return static_cast<std::uint64_t>(output_.GetPosition());
}

void RawBuilder::WriteBuffer(const void* data, unsigned length) {
    output_.Write(data, length);
}

ChunkMapItem RawBuilder::WriteArea(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The position is taken before the write, which moves it on.
    const ChunkMapItem at{GetPosition(), static_cast<std::uint32_t>(bytes.size())};
    WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
    return at;
}

void RawBuilder::AddPointInTime(std::uint32_t time, long zone,
                                const std::optional<std::string>& text, std::uint32_t type,
                                const unsigned char id[16]) {
    // A missing text goes in as null with length 0, while an empty one has a pointer that is not
    // null, so the two stay distinguishable.
    list_.AddPointInTime(time, zone, text ? text->data() : nullptr,
                         text ? static_cast<unsigned>(text->size()) : 0, type, id);
}

void RawBuilder::AddHardDisk(const HardDiskParameters& disk, const std::string& map) {
    ChunkMapItem at;
    {
        // Reading the position and writing the bytes happen under one lock, so another holder of
        // it cannot write in between and make the recorded position wrong.
        Common::Locker<Mutex> hold(output_.InitWriteLock(true));
        at = WriteArea(map);
    }
    list_.AddHardDisk(disk, at);
}

void RawBuilder::AddPartition(const PartitionParameters& partition,
                              const ExtraPartitionParameters& extra, const std::string& map,
                              const std::string& hashes, const std::string& incremental) {
    PartitionPositions at;
    {
        // One lock spans the three writes, which keeps the areas next to each other.
        Common::Locker<Mutex> hold(output_.InitWriteLock(true));
        at.map = WriteArea(map);
        at.hashes = WriteArea(hashes);
        at.incremental = WriteArea(incremental);
    }
    list_.AddPartition(partition, extra, at);
}

void RawBuilder::SetDescription(const std::optional<std::string>& text) {
    list_.description = text;
}

void RawBuilder::Close() {
    list_.SaveImageList(output_);
}

Common::Error RawBuilder::Truncate(std::uint64_t end) {
    // The cast gives null when the output's target is not a file of this kind, and that comes back
    // as an error value instead of a throw.
    auto* file = dynamic_cast<ro_file*>(output_.TargetDirectory());
    if (file == nullptr) {
        return Error(ERR_WriteError);
    }
    // An error left by the failed write would make the check below report the cut as failed.
    file->GetError().DiscardError();
    file->Truncate(static_cast<file_off_t>(end));
    return file->Bad() ? Common::Error(file->GetError()) : Common::Success;
}

// --- FileCloneTarget ---

void FileCloneTarget::WriteBuffer(const void* data, unsigned length) {
    if (file_->Bad()) {
        ThrowFileError(file_->GetError(), ERR_WriteError);
    }
    // position_ decides where bytes go, so the caller may have moved the file's own pointer
    // between calls.
    file_->Seek(static_cast<file_off_t>(position_));
    file_->Write(data, length);
    if (file_->Bad()) {
        ThrowFileError(file_->GetError(), ERR_WriteError);
    }
    // Advanced after the write has succeeded, so after a failure it still names the start of the
    // failed piece.
    position_ += length;
}

ChunkMapItem FileCloneTarget::WriteArea(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    // 300 bytes written at 4096 are recorded as (4096, 300), and the next area starts at 4396.
    const ChunkMapItem at{position_, static_cast<std::uint32_t>(bytes.size())};
    WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
    return at;
}

void FileCloneTarget::AddPointInTime(std::uint32_t time, long zone,
                                     const std::optional<std::string>& text, std::uint32_t type,
                                     const unsigned char id[16]) {
    // The qualified name is needed because this class's own function of the same name hides the
    // base's.
    ImageList::AddPointInTime(time, zone, text ? text->data() : nullptr,
                              text ? static_cast<unsigned>(text->size()) : 0, type, id);
}

void FileCloneTarget::AddHardDisk(const HardDiskParameters& disk, const std::string& map) {
    const ChunkMapItem at = WriteArea(map);
    ImageList::AddHardDisk(disk, at);
}

void FileCloneTarget::AddPartition(const PartitionParameters& partition,
                                   const ExtraPartitionParameters& extra, const std::string& map,
                                   const std::string& hashes, const std::string& incremental) {
    PartitionPositions at;
    at.map = WriteArea(map);
    at.hashes = WriteArea(hashes);
    at.incremental = WriteArea(incremental);
    ImageList::AddPartition(partition, extra, at);
}

void FileCloneTarget::Close() {
    // The list is written at the file's own pointer, so that is first set to the end of the data.
    file_->Seek(static_cast<file_off_t>(position_));
    SaveImageList(file_);
    // Saving the list moves the file's pointer but not position_, so the new end is read back from
    // the file. Without this the next point would overwrite the list just saved.
    position_ = static_cast<std::uint64_t>(file_->SeekRel(0));
}

Common::Error FileCloneTarget::Truncate(std::uint64_t end) {
    // The failure that ended the clone is the clone's result already; the
    // file must be usable again to be cut.
    file_->GetError().DiscardError();
    file_->Truncate(static_cast<file_off_t>(end));
    if (file_->Bad()) {
        return file_->GetError();
    }
    // Changed once the cut has worked, so later writes continue at the new end.
    position_ = end;
    return Common::Success;
}

}  // namespace resizer
