/*
 * Copies a snapshot volume to an output disk, keeping each sector number. StreamOutSnapshot first
 * reads the gaps without a buffer, then copies the listed ranges, then the block area, where the
 * volume may name the sector it wants copied next. Pieces pass one at a time through
 * CopySnapshotPiece and a single shared buffer, and SnapshotProgress adds them up for a final
 * check against the total computed beforehand. SnapshotEmulation offers the same volume interface
 * with plain reads of the disk.
 */
#include "resizer/backup/snapshot_stream.h"

#include <algorithm>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_snapshotBufferSmall{kInternalErrorCode,
                                            "Internal error: shared memory buffer is too small"};
constinit StaticError g_snapshotStartSmall{kInternalErrorCode,
                                           "Internal error: start sector is too small"};
constinit StaticError g_snapshotStartCopied{
    kInternalErrorCode, "Internal error: start sector is not in uncopied area"};
constinit StaticError g_snapshotCountDiffers{
    kInternalErrorCode, "Internal error: number of backed up sectors differs from counted"};
constinit StaticError g_snapshotReadOnly{kInternalErrorCode,
                                         "Internal error: only read is supported"};

// Reports (done, total) at about every hundredth of the total.
class SnapshotProgress {
  public:
    // For a total of 1000 the step is 10: after a first piece of 64 sectors it reports 64 and
    // waits for 74. A total below 100 gives step 0, so every Add reports.
    SnapshotProgress(SectorProgress callback, std::uint64_t total)
        : callback_(callback), total_(total), step_(total / 100) {
        if (callback_ != nullptr) {
            callback_(0, static_cast<unsigned>(total_));
        }
        mark_ = step_;
    }
    void Add(std::uint64_t sectors) {
        done_ += sectors;
        if (callback_ != nullptr && done_ >= mark_) {
            callback_(static_cast<unsigned>(done_), static_cast<unsigned>(total_));
            mark_ = done_ + step_;
        }
    }
    std::uint64_t Done() const { return done_; }

  private:
    SectorProgress callback_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t mark_ = 0;
    std::uint64_t done_ = 0;
};

// Reads under the lock, writes without it.
void CopySnapshotPiece(snapshot_volume* volume, Fdisk::SimpleDisk* output, unsigned sector,
               unsigned count, void* buffer, Mutex* lock) {
    {
        Common::Locker<Mutex> held(lock);
        ReadSnapshot(volume, sector, count, buffer);
    }
    // The lock is already released here, so a slow output does not hold up others waiting for it.
    const Common::Error written = output->IoOp(Fdisk::DISK_OP_WRITE, sector, buffer, count);
    if (written.Code() != 0) {
        throw written;
    }
}

void StopWhenCanceled(volatile bool* cancel) {
    if (cancel != nullptr && *cancel) {
        throw Error(ERR_Canceled);
    }
}

}  // namespace

void ReadSnapshot(snapshot_volume* volume, unsigned sector, unsigned count, void* buffer) {
    const Common::Error error = volume->IoOp(Fdisk::DISK_OP_READ, sector, buffer, count);
    if (error.Code() == 0) {
        return;
    }
    // The volume tells whether reading the disk failed or the snapshot itself did; its own error
    // is nested below the chosen one.
    Common::Error raised = Error(volume->WasReadError() ? ERR_ReadError : ERR_SnapshotError);
    raised.AddSuberror(error);
    throw raised;
}

// The ranges are pairs of start and end, end excluded, followed by the first sector of the block
// area: 0, 63, 2048 copies sectors 0 to 62, gives up 63 to 2047 and counts blocks from 2048. The
// bitmap is working state: copied blocks are cleared in it, and it may be set up anew even when
// useBitmap is false.
void StreamOutSnapshot(snapshot_volume* volume, const NumberArray& ranges, bool useBitmap,
                       Bitmap& bitmap, unsigned blockSize, unsigned blockCount,
                       unsigned blocksPerRead, Fdisk::SimpleDisk* output, SectorProgress progress,
                       volatile bool* cancel, Mutex* lock) {
    const unsigned size = ranges.Size();
    // The gaps between the copied areas: the snapshot need not keep them.
    for (unsigned i = 1; i + 1 < size; i += 2) {
        if (ranges[i + 1] > ranges[i]) {
            ReadSnapshot(volume, ranges[i], ranges[i + 1] - ranges[i], nullptr);
        }
    }
    const std::uint64_t areaStart = size != 0 ? ranges[size - 1] : 0;
    std::uint64_t total = std::uint64_t{useBitmap ? bitmap.Count(0, blockCount) : blockCount} *
                          blockSize;
    for (unsigned i = 0; i + 1 < size; i += 2) {
        if (ranges[i + 1] > ranges[i]) {
            total += ranges[i + 1] - ranges[i];
        }
    }

    const std::uint64_t sectorSize = volume->GetSectorSize();
    const std::uint64_t fits =
        blockSize == 0 || sectorSize == 0 ? 0 : volume->MaxSharedMemory() / blockSize / sectorSize;
    // One piece must fit the shared memory: 1 MiB with 8-sector blocks of 512 bytes holds 256
    // blocks, so a blocksPerRead of 512 is served in pieces of 256. Rejecting 0 also keeps the
    // division by blocksPerRead further down valid.
    const unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(blocksPerRead, fits));
    if (k == 0) {
        throw Error(g_snapshotBufferSmall);
    }
    void* buffer = volume->AllocateSharedMemory(
        static_cast<std::uint32_t>(std::uint64_t{k} * blockSize * sectorSize));
    if (buffer == nullptr) {
        throw NotEnoughMemory();
    }
    SnapshotProgress report(progress, total);

    const unsigned pieceSectors = k * blockSize;
    for (unsigned i = 0; i + 1 < size; i += 2) {
        for (unsigned s = ranges[i]; s < ranges[i + 1];) {
            const unsigned n = std::min(pieceSectors, ranges[i + 1] - s);
            CopySnapshotPiece(volume, output, s, n, buffer, lock);
            report.Add(n);
            StopWhenCanceled(cancel);
            s += n;
        }
    }

    bool bitmapMode = useBitmap;
    // The scan position: no block below h is still to be copied. Without the bitmap it moves
    // window by window; with it, Find moves it to the next block still set.
    unsigned h = 0;
    for (;;) {
        if (bitmapMode) {
            h = bitmap.Find(h, 0, blockCount);
        }
        if (h == Bitmap::kNotFound || h >= blockCount) {
            break;
        }
        // Asked anew before each window, so the volume can have the blocks it needs most urgently
        // copied first.
        std::uint32_t wish = snapshot_volume::kNoWish;
        if (!volume->GetNextSector(wish)) {
            throw Error(ERR_SnapshotError);
        }
        unsigned target = h;
        if (wish != snapshot_volume::kNoWish) {
            if (wish < areaStart) {
                throw Error(g_snapshotStartSmall);
            }
            // With the area at 2048 and 8-sector blocks, sector 2100 lies in block 52 / 8 = 6.
            const std::uint64_t b = (wish - areaStart) / blockSize;
            // The range test comes before the bitmap access, so a sector past the area cannot
            // index outside it. Without the bitmap, blocks below h count as copied.
            const bool open = bitmapMode ? b < blockCount && bitmap[static_cast<unsigned>(b)]
                                         : h <= b && b < blockCount;
            if (!open) {
                throw Error(g_snapshotStartCopied);
            }
            target = static_cast<unsigned>(b);
        }
        // Windows start at multiples of blocksPerRead: with 16, block 70 selects blocks 64 to 79,
        // and the last window is cut at blockCount.
        unsigned start = target - target % blocksPerRead;
        const unsigned end =
            static_cast<unsigned>(std::min<std::uint64_t>(std::uint64_t{start} + blocksPerRead,
                                                          blockCount));
        start = std::max(start, h);
        if (!bitmapMode && h < start) {
            // The volume asked for a block ahead of the scan: what lies
            // between stays to copy, so the rest goes by the bitmap.
            bitmap.Init(blockCount);
            // If h is 32 and the window starts at 64, blocks 32 and up are marked. The window then
            // clears 64 to 79, and the next round finds 32 again.
            bitmap.SetRange(h, blockCount);
            bitmapMode = true;
        }
        while (start < end) {
            if (bitmapMode) {
                start = bitmap.Find(start, 0, end);
                if (start == Bitmap::kNotFound || start >= end) {
                    break;
                }
            }
            // A run ends at the buffer size, the window end or the first clear block. With k = 4
            // and blocks 8, 9 and 12 set in window 8 to 15, the runs are 8 to 9 and 12 alone.
            unsigned runEnd = std::min(start + k, end);
            if (bitmapMode) {
                runEnd = std::min(runEnd, bitmap.FindZero(start, 0, runEnd));
            }
            const std::uint64_t sector = areaStart + std::uint64_t{start} * blockSize;
            CopySnapshotPiece(volume, output, static_cast<unsigned>(sector), (runEnd - start) * blockSize,
                      buffer, lock);
            report.Add(std::uint64_t{runEnd - start} * blockSize);
            StopWhenCanceled(cancel);
            // Clearing the run is what keeps Find from returning it again and lets the loop come
            // to an end.
            if (bitmapMode) {
                bitmap.SetRange(start, runEnd, false);
            }
            start = runEnd;
        }
        if (!bitmapMode) {
            h = end;
        }
    }
    // Catches blocks skipped or copied twice, for the total came from the ranges and block count
    // before any copying.
    if (report.Done() != total) {
        throw Error(g_snapshotCountDiffers);
    }
}

SnapshotEmulation::SnapshotEmulation(const PartitionParameters& partition)
    : disk_(partition.disk), first_(partition.first_sector) {
    SetSectorSize(disk_->GetSectorSize());
    SetMaxAbsSector(partition.sector_count == 0 ? 0 : partition.sector_count - 1);
    SetMaxLocus(disk_->GetMaxLocus());
}

Common::Error SnapshotEmulation::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                      std::uint64_t count) {
    if (op != Fdisk::DISK_OP_READ) {
        return Error(g_snapshotReadOnly);
    }
    // A read without a buffer only gives up sectors, and there is no kept copy here to release.
    if (buffer == nullptr) {
        return Common::Success;
    }
    return disk_->IoOp(Fdisk::DISK_OP_READ, first_ + first, buffer, count);
}

// The memory stays owned by buffer_, so the caller must not free it.
void* SnapshotEmulation::AllocateSharedMemory(std::uint32_t size) {
    buffer_.reset(size, GetSectorSize());
    return buffer_.get();
}

}  // namespace resizer
