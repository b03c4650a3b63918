/*
 * Turns disks and partitions into chunk streams in one output file and keeps a list entry for
 * each, which Close writes out. Both imaging paths make their range checks first, then add the
 * shared point in time, stream the data, write the chunk map and only then add the list entry, so
 * a failed source leaves no entry. Disks are read directly in merged sector ranges, while
 * partitions are read through a snapshot volume, real or emulated, guided by the file system's
 * bitmap where there is one. The public operations wrap the throwing code in Guard, which turns
 * exceptions into returned errors.
 */
#include "resizer/backup/image_builder.h"

#include <algorithm>
#include <vector>

#include "common/random.h"
#include "file/file_types.h"
#include "file/unix/local_time.h"
#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/disk_output_stream.h"
#include "resizer/backup/image_builder_imp.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_builderSectorSize{
    kInternalErrorCode, "Internal error: sector size does not match in BackupHardDisk"};
constinit StaticError g_builderNotDetected{
    kInternalErrorCode, "Internal error: file system not detected before backup"};

constexpr std::uint64_t kSectorLimit = std::uint64_t{1} << 32;
constexpr unsigned kDiskReadSectors = 63;

// The list stores sector numbers and counts in 32 bits.
void RefuseBeyond32Bits(std::uint64_t end) {
    // The end is one past the last sector and must itself fit in 32 bits: 0xFFFFFFFF passes,
    // 0x100000000 is refused.
    if (end >= kSectorLimit) {
        throw Error(ERR_InvalidPartitionSize);
    }
}

// A null pointer means the operation cannot be canceled.
void StopIfCanceled(volatile bool* cancel) {
    if (cancel != nullptr && *cancel) {
        throw Error(ERR_Canceled);
    }
}

struct SectorRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

}  // namespace

// owned is passed on by reference so that Create can tell, after a throw, whether the file still
// has to be deleted.
BackupImageBuilderImp::BackupImageBuilderImp(o_file* file, bool& owned, long long position)
    : output_(std::make_unique<StreamWrapper>(file, owned, position)) {}

bool BackupImageBuilderImp::SetPassword(const char* password, unsigned length) {
    // The qualified name is needed: a plain SetPassword would call this override again without
    // end.
    ImageListWriter::SetPassword(password, length);
    return true;
}

Common::Error BackupImageBuilderImp::SetDescription(const char* text) {
    return Guard([&] { ImageListWriter::SetDescription(text); });
}

Common::Error BackupImageBuilderImp::Close() {
    return Guard([&] { SaveImageList(*output_); });
}

// Disk and partition imaging both call this, so everything one builder images shares a single
// point. The flag is set last, so if adding the point throws, the next call tries again.
void BackupImageBuilderImp::AddPointInTime() {
    if (pointAdded_) {
        return;
    }
    // Time and bias are in milliseconds: a bias of -7200000 is stored as -120 minutes, and the
    // time as whole seconds.
    std::int64_t time = CurrentTime();
    const std::int64_t bias = TimeZoneBias();
    long zone = 0x7FFFFFFF;
    if (TimeZoneIsKnown()) {
        zone = static_cast<long>(bias / 60000);
    } else {
        // Without a known zone the bias cannot be recorded, so it is taken off the time itself and
        // zone keeps its "unknown" value.
        time -= bias;
    }
    unsigned char id[16];
    Common::Randomize(id, sizeof id);
    ImageList::AddPointInTime(static_cast<std::uint32_t>(time / 1000), zone, nullptr, 0,
                   static_cast<std::uint32_t>(parameters_.backup_type), id);
    pointAdded_ = true;
}

std::unique_ptr<PreviousBackup> BackupImageBuilderImp::FindPreviousBackup(
    const PartitionParameters& partition, const ExtraPartitionParameters& extra,
    unsigned& index) {
    index = 0;
    // A sector-by-sector image treats the partition as plain sectors, so its metadata size is
    // given as 0.
    return std::make_unique<DummyPreviousBackup>(
        partition, extra.sector_by_sector, parameters_.chunk_size,
        static_cast<std::uint32_t>(parameters_.backup_type),
        extra.sector_by_sector ? 0 : MetadataSize(partition));
}

Common::Error BackupImageBuilderImp::BackupHardDisk(const HardDiskParameters& disk,
                                                    Fdisk::SimpleDisk* source,
                                                    const unsigned* ranges, unsigned rangeCount,
                                                    volatile bool* cancel, SectorProgress progress,
                                                    bool writeLock) {
    return Guard(
        [&] { ImageDisk(disk, source, ranges, rangeCount, cancel, progress, writeLock); });
}

void BackupImageBuilderImp::ImageDisk(const HardDiskParameters& disk, Fdisk::SimpleDisk* source,
                                      const unsigned* ranges, unsigned rangeCount,
                                      volatile bool* cancel, SectorProgress progress,
                                      bool writeLock) {
    output_->RaiseIfBad();
    RefuseBeyond32Bits(disk.last_sector + 1);
    std::vector<SectorRange> kept;
    std::uint64_t total = 0;
    if (rangeCount != 0) {
        // The buffer below is sized from disk.sector_size but filled by source, so differing sizes
        // would make a read overrun or underfill it. With no ranges, source is not used and may be
        // null.
        if (source == nullptr || source->GetSectorSize() != disk.sector_size) {
            throw Error(g_builderSectorSize);
        }
        std::vector<SectorRange> sorted;
        for (unsigned i = 0; i < rangeCount; ++i) {
            // The sum is made in 64 bits: 0xFFFFFFF0 + 0x20 in 32 bits would wrap to 0x10 and
            // pass.
            RefuseBeyond32Bits(std::uint64_t{ranges[2 * i]} + ranges[2 * i + 1]);
            sorted.push_back({ranges[2 * i], ranges[2 * i + 1]});
        }
        // The merge below compares each range only with the last one kept, which works only in
        // ascending order of first sector.
        std::sort(sorted.begin(), sorted.end(),
                  [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
        // Overlapping and touching ranges become one, so no sector is stored twice. For example
        // (0,100), (50,100), (150,10) grows from end 100 to 150 to 160 and leaves (0,160). Taking
        // the larger end keeps a range that lies inside the previous one from shortening it.
        for (const SectorRange& r : sorted) {
            if (r.count == 0) {
                continue;
            }
            if (!kept.empty() &&
                r.first <= std::uint64_t{kept.back().first} + kept.back().count) {
                const std::uint64_t end =
                    std::max<std::uint64_t>(std::uint64_t{kept.back().first} + kept.back().count,
                                            std::uint64_t{r.first} + r.count);
                kept.back().count = static_cast<std::uint32_t>(end - kept.back().first);
            } else {
                kept.push_back(r);
            }
        }
        for (const SectorRange& r : kept) {
            total += r.count;
        }
    }
    AddPointInTime();
    ChunkMapItem map;
    // With nothing to read, the disk is still listed, with an empty map and 0 stored sectors.
    if (!kept.empty()) {
        Mutex* lock = output_->InitWriteLock(writeLock);
        if (progress != nullptr) {
            progress(0, static_cast<unsigned>(total));
        }
        const std::uint32_t sectorSize = disk.sector_size;
        AlignedBuffer buffer;
        buffer.Init(std::size_t{kDiskReadSectors} * sectorSize, sectorSize);
        // The default chunk of 0x40000 bytes holds 512 sectors of 512 bytes. A chunk smaller than
        // a sector still gets one.
        const std::uint32_t perChunk = std::max<std::uint32_t>(1, parameters_.chunk_size / sectorSize);
        // The chunk count is an upper bound: 1000 sectors at 512 per chunk give 1 + 1 = 2, while
        // an exact multiple such as 1024 gives one more than needed.
        DiskOutputStream stream(*output_, sectorSize, perChunk, total / perChunk + 1,
                                parameters_.compression);
        std::uint64_t done = 0;
        for (const SectorRange& r : kept) {
            for (std::uint64_t s = r.first; s < std::uint64_t{r.first} + r.count;) {
                // A read stops at the end of its range: 100 sectors are read as 63 and then 37.
                const auto n = static_cast<unsigned>(
                    std::min<std::uint64_t>(kDiskReadSectors, std::uint64_t{r.first} + r.count - s));
                {
                    // The lock covers the read alone and is released before stream.Write, so reads
                    // of the source and writes of the archive can take turns.
                    Common::Locker<Mutex> held(lock);
                    const Common::Error read =
                        source->IoOp(Fdisk::DISK_OP_READ, s, buffer.get(), n);
                    if (read.Code() != 0) {
                        // The caller sees a general read error, with the disk's own error kept
                        // beneath it as the cause.
                        Common::Error raised = Error(ERR_ReadError);
                        raised.AddSuberror(read);
                        throw raised;
                    }
                }
                stream.Write(s, buffer.get(), n);
                s += n;
                done += n;
                if (progress != nullptr) {
                    progress(static_cast<unsigned>(done), static_cast<unsigned>(total));
                }
                // Checked after the progress call, so a callback that sets the flag stops the work
                // at once, even after the last read.
                StopIfCanceled(cancel);
            }
        }
        stream.WriteMap(map);
    }
    HardDiskParameters stored = disk;
    // Counts merged sectors, so ranges that overlapped in the request are counted once.
    stored.stored_sectors = static_cast<std::uint32_t>(total);
    AddHardDisk(stored, map);
}

Common::Error BackupImageBuilderImp::BackupPartition(PartitionParameters& partition,
                                                     const ExtraPartitionParameters& extra,
                                                     SectorProgress progress, bool writeLock) {
    return Guard([&] {
        if (partition.disk == nullptr) {
            throw Error(ERR_SnapshotError);
        }
        // Checked before the emulation is built on these numbers. ImagePartition checks again for
        // callers that bring their own snapshot.
        RefuseBeyond32Bits(std::uint64_t{partition.first_sector} + partition.sector_count);
        SnapshotEmulation emulation(partition);
        ImagePartition(&emulation, partition, extra, progress, writeLock);
    });
}

Common::Error BackupImageBuilderImp::BackupPartition(snapshot_volume* volume,
                                                     PartitionParameters& partition,
                                                     const ExtraPartitionParameters& extra,
                                                     SectorProgress progress, bool writeLock) {
    return Guard([&] { ImagePartition(volume, partition, extra, progress, writeLock); });
}

void BackupImageBuilderImp::ImagePartition(snapshot_volume* volume,
                                           PartitionParameters& partition,
                                           const ExtraPartitionParameters& extra,
                                           SectorProgress progress, bool writeLock) {
    if (volume == nullptr) {
        throw Error(ERR_SnapshotError);
    }
    output_->RaiseIfBad();
    if (partition.types_set != 0) {
        throw Error(g_builderNotDetected);
    }
    RefuseBeyond32Bits(std::uint64_t{partition.first_sector} + partition.sector_count);
    RefuseBeyond32Bits(volume->GetMaxAbsSector() + 1);
    AddPointInTime();

    // All work is done on this copy. The caller's partition changes only when a file-system check
    // has been run.
    PartitionParameters w = partition;
    if (w.sector_size == 0) {
        w.sector_size = volume->GetSectorSize();
    }
    // The snapshot may be shorter than the partition: 1000 sectors against a highest sector of 991
    // gives 992, so nothing past its end is read.
    const std::uint32_t onSnapshot = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(w.sector_count, volume->GetMaxAbsSector() + 1));
    // Sector 0 of the snapshot is the partition's first sector, so w must be moved there before
    // anything reads through it.
    const auto pointAtSnapshot = [&] {
        w.disk = volume;
        w.first_sector = 0;
        w.sector_count = onSnapshot;
    };
    const auto giveBackPlace = [&] {
        w.disk = partition.disk;
        w.first_sector = partition.first_sector;
        w.sector_count = partition.sector_count;
        std::copy(std::begin(partition.positions), std::end(partition.positions), w.positions);
    };
    if (volume->IsLocked()) {
        std::uint64_t counter = 0;
        if (!volume->GetWriteCounter(counter)) {
            throw Error(ERR_SnapshotError);
        }
        // A write counter other than the one recorded in flat_value means an earlier check no
        // longer describes this volume.
        if (counter != w.flat_value) {
            w.checked = false;
        }
        if (!w.checked && w.check_result.Code() == 0 && !output_->IsCDRecorder()) {
            pointAtSnapshot();
            // A failed check does not fail the backup: its error is stored as the result and leads
            // to a sector-by-sector image below. Only cancellation ends the operation.
            Common::Error checked = Guard([&] { CheckPartitionImage(w); });
            if (checked.Code() == ERR_Canceled.Code()) {
                throw checked;
            }
            w.check_result = checked;
            // Must come before the copy to the caller, which would otherwise receive the snapshot
            // as its disk and sector 0 as its start.
            giveBackPlace();
            partition = w;
        }
    } else {
        w.checked = false;
    }
    const bool c = w.checked;

    ExtraPartitionParameters x = extra;
    x.previous_index = 0;
    // Without a known file system or with a failed check, the used-block bitmap cannot be relied
    // on, so every block is imaged. The choice goes into x so that the list entry records it too.
    if (x.sector_by_sector || w.type == FS_NONE || w.check_result.Code() != 0) {
        x.sector_by_sector = true;
        w.type = FS_NONE;
    }
    pointAtSnapshot();
    NumberArray ranges;
    Bitmap used;
    GetBitmap(w, ranges, used, parameters_.use_bitmap);
    // The last element is read below as the start of the block area, so the array must not be
    // empty.
    if (ranges.Size() == 0) {
        ranges.Add(0);
    }
    bool useBitmap = true;
    unsigned blockSize = w.block_size;
    unsigned blockCount = used.HighBound();
    std::uint32_t areaStart = ranges[ranges.Size() - 1];
    // A raw image starts at sector 0, uses the volume's own block size and passes no bitmap.
    if (w.type == FS_NONE) {
        useBitmap = false;
        blockSize = std::max<std::uint32_t>(1, volume->GetBlockSize());
        blockCount = w.sector_count / blockSize;
        areaStart = 0;
    }
    if (!volume->SetBitmap(areaStart, blockSize, blockCount,
                           useBitmap ? used.RawData() : nullptr)) {
        throw Error(ERR_SnapshotError);
    }

    PartitionParameters r;
    // r is what the list will record, placed on the real disk rather than the snapshot. If w.type
    // was forced to FS_NONE while the partition has a type, r is taken from partition, so the
    // entry still names the file system.
    if (!c && (w.type != FS_NONE || partition.type == FS_NONE)) {
        r = w;
        r.disk = partition.disk;
        r.first_sector = partition.first_sector;
        r.sector_count = partition.sector_count;
        std::copy(std::begin(partition.positions), std::end(partition.positions), r.positions);
    } else {
        r = partition;
        r.checked = c;
    }
    // The stream's blocks are the blocks streamed: a partition imaged sector
    // by sector records the volume's block size.
    PartitionParameters shape = r;
    shape.block_size = blockSize;
    if (x.sector_by_sector) {
        r.block_size = blockSize;
    }
    unsigned index = 0;
    std::unique_ptr<PreviousBackup> previous = FindPreviousBackup(shape, x, index);

    Bitmap incremental, unchanged;
    std::string values;
    // The previous backup's hashes are the input here and, once updated, are written with this
    // stream's map. In the other cases all three stay empty.
    if (useBitmap && parameters_.fast_incremental && parameters_.backup_type != kFull) {
        previous->GetIncrementalHashBitmap(incremental);
        previous->GetIncrementalHashValues(values);
        GetIncrementalHash(w, used, incremental, values, unchanged);
    }
    // Comes after the bitmap and hash steps, which work on the snapshot through w, and before the
    // one streaming pass.
    if (!volume->SetReadOnceMode()) {
        throw Error(ERR_SnapshotError);
    }
    OutputStream stream(*output_, *previous, parameters_.compression);
    // The previous state is needed up to the stream's constructor and is released before the long
    // copy; index stays for the list entry.
    previous.reset();
    stream.ProcessPreservedBitmap(volume, areaStart, used, unchanged, blockSize);

    Mutex* lock = output_->InitWriteLock(writeLock);
    // One read covers a chunk in whole blocks: 512 sectors with 8-sector blocks give 64. A block
    // larger than the chunk still gives 1.
    const auto perRead = static_cast<unsigned>(
        std::max<std::uint64_t>(1, stream.GetChunkSectors() / blockSize));
    StreamOutSnapshot(volume, ranges, useBitmap, used, blockSize, blockCount, perRead, &stream,
                      progress, r.cancel, lock);
    PartitionPositions positions;
    // The map can be written only after all data has been streamed, and the entry needs the
    // positions it yields.
    stream.WriteMap(positions, incremental, values);
    x.previous_index = index;
    AddPartition(r, x, positions);
}

}  // namespace resizer

Common::Error BackupImageBuilder::Create(o_file* file, BackupImageBuilder*& builder) {
    // Cleared first, so the caller gets null on every failure.
    builder = nullptr;
    bool owned = false;
    const Common::Error error = resizer::Guard([&] {
        if (file == nullptr) {
            throw resizer::Error(resizer::ERR_WriteError);
        }
        if (file->Bad()) {
            resizer::ThrowFileError(file->GetError(), resizer::ERR_WriteError);
        }
        builder = new resizer::BackupImageBuilderImp(file, owned, 0);
    });
    // Once the wrapper has taken the file, unwinding disposes of it and a second delete would be a
    // double free. A null file also gets here, where delete does nothing.
    if (error.Code() != 0 && !owned) {
        delete file;
    }
    return error;
}
