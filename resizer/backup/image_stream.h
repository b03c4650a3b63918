// A stored partition image read back as a sector device.
//
// Why: the disk kit mounts, checks and copies file systems on sector devices
// (Fdisk::SimpleDisk); a partition image is chunks of blocks, some stored and
// compressed, some not stored at all (they read as zeros). An image stream
// hides that: sector 0 is the partition's first sector, the last sector is the
// image's last, and CopyTo writes the stored blocks onto a real device through
// the restore pipeline (restore_pipeline.h) without touching the others.
//
// Contract: the streams throw resizer errors from IoOp and every other
// operation (SafeImageStream is the form that returns them); writes are
// refused with an internal error. A stream reads through the archive file it
// was opened over and does not own it; one thread uses a stream at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/mutex.h"
#include "file/file.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/restore_pipeline.h"
#include "resizer/library/compression_format.h"
#include "resizer/library/simple_disk.h"

namespace resizer {

class BlockStorage;

class ImageStream : public Fdisk::SimpleDisk {
  public:
    // The stored size of chunk index (0: not stored, or past the last chunk).
    virtual std::uint32_t GetChunkSize(unsigned index) const = 0;
    virtual unsigned GetChunkCount() const = 0;
    virtual std::uint32_t GetChunkBlocks() const = 0;
    virtual std::uint32_t GetBlockSize() const = 0;  // sectors per block
    virtual std::uint32_t GetAlignment() const = 0;
    virtual std::uint32_t GetStreamSectorSize() const = 0;
    virtual compression_algorithm GetCompressionAlgorithm() const = 0;
    // Announces every stored chunk to the archive file ('PRLD'), in index
    // order, until the file says it cannot fetch ahead.
    virtual void PreloadRegion() = 0;
    // Reads chunk index's stored bytes, not inflated, into buffer (at least
    // GetChunkSize(index) bytes); returns their number.
    virtual std::uint32_t ReadChunk(unsigned index, void* buffer) = 0;
    // Writes image sectors 0 to sectorCount - 1 that are stored to target
    // sectors targetFirst on (restore_pipeline.h).
    virtual void CopyTo(Fdisk::SimpleDisk* target, std::uint64_t targetFirst,
                        std::uint64_t sectorCount, volatile bool* cancel,
                        ProgressFunction progress) = 0;

    // The stream of the map area map in storage's file, sectors long
    // (image sectors); dataEnd is where the archive's image data ends (the
    // list's offset), which every stored area must lie within. A
    // random-access map (marker 155) opens a RandomAccessStream over the
    // storage; it is refused with "Unsupported image version" when the
    // trailer gives no block size. storage must not be null. fileLock, when
    // given, is held around every access to the archive file (the map now,
    // chunks later).
    static std::unique_ptr<ImageStream> OpenStream(const BlockStorage* storage,
                                                   const ChunkMapItem& map, std::uint64_t sectors,
                                                   std::uint64_t dataEnd,
                                                   Mutex* fileLock = nullptr);
};

}  // namespace resizer
