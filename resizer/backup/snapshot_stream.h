// Imaging a partition from a snapshot of its volume: the areas the file
// system needs copied sector by sector first, then its used blocks, chunk
// window by chunk window, jumping ahead whenever the snapshot asks for a
// sector to be copied first (that part of the live volume is about to
// change). SnapshotEmulation answers for a plain disk, so that a partition
// without a snapshot takes the same path.
//
// Contract: StreamOutSnapshot and ReadSnapshot throw resizer errors; the
// output's errors pass through unchanged. The lock, when given, is held around
// each snapshot read and never around a write to the output, so the archive
// writer (which holds it around its volume writes) and the reads alternate.
// Each window of blocksPerRead blocks reaches the output in one go, so with
// blocksPerRead = chunk sectors / blockSize and the block area on a chunk
// boundary every chunk of the output gets its sectors together.
#pragma once

#include <cstdint>

#include "common/mutex.h"
#include "resizer/backup/image_list.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/snapshot_volume.h"

namespace resizer {

using SectorProgress = void (*)(unsigned done, unsigned total);

// Copies the partition into output (write operations at the volume's sector
// numbers). ranges: pairs (first, end) of areas copied sector by sector, the
// last number the block area's first sector A. useBitmap: copy the set bits
// of bitmap (consumed: bits are cleared as blocks are copied), else every
// block below blockCount. progress and cancel may be null; lock may be null.
void StreamOutSnapshot(snapshot_volume* volume, const NumberArray& ranges, bool useBitmap,
                       Bitmap& bitmap, unsigned blockSize, unsigned blockCount,
                       unsigned blocksPerRead, Fdisk::SimpleDisk* output, SectorProgress progress,
                       volatile bool* cancel, Mutex* lock);

// One read; a null buffer only tells the volume the sectors are done with.
// Failures: ERR_ReadError when the volume reports a media read error, else
// ERR_SnapshotError, each with the volume's error nested.
void ReadSnapshot(snapshot_volume* volume, unsigned sector, unsigned count, void* buffer);

// The emulated snapshot of a partition on its disk (not owned): reads only,
// at the partition's first sector plus the sector asked; locked, write
// counter 0, block size 1, no next-sector wish.
class SnapshotEmulation final : public snapshot_volume {
  public:
    explicit SnapshotEmulation(const PartitionParameters& partition);

    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;
    bool SetReadOnceMode() override { return true; }
    bool WasReadError() override { return true; }
    bool SetSnapshotHandle(void*) override { return false; }
    bool SetBitmap(std::uint32_t, std::uint32_t, std::uint32_t, const unsigned char*) override {
        return true;
    }
    bool GetNextSector(std::uint32_t& sector) override {
        sector = kNoWish;
        return true;
    }
    bool GetWriteCounter(std::uint64_t& counter) override {
        counter = 0;
        return true;
    }
    bool IsLocked() override { return true; }
    std::uint32_t GetBlockSize() override { return 1; }
    std::uint32_t MaxSharedMemory() override { return 0xFFFFFFFFu; }
    void* AllocateSharedMemory(std::uint32_t size) override;
    bool GetOpenFiles(std::vector<std::string>&) override { return false; }
    bool BitmapReady() override { return true; }

  private:
    Fdisk::SimpleDisk* disk_;
    std::uint64_t first_;
    AlignedBuffer buffer_;
};

}  // namespace resizer
