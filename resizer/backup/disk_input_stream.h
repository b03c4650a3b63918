// A stored hard disk read back as a sector device.
//
// A disk image keeps only the sectors that hold data, as records (u32 sector
// number, then the sector's bytes) in chunks compressed one by one; the disk
// map gives each chunk's place and first sector. Reading a sector that was not
// stored is a read error, not zeros: the disk's layout outside its partitions
// is not known to be empty. CopyTo writes every stored sector to the same
// sector of a target, a run of consecutive records per write.
//
// Contract: IoOp returns its errors (never throws); the constructor and
// CopyTo throw resizer errors. Records must be strictly ascending within the
// disk, and a restore refuses, before it writes a chunk, records past the
// target's last sector: both are "Image corrupted". Not locked: one thread
// uses it at a time; the archive file is not owned.
#pragma once

#include <memory>
#include <vector>

#include "common/mutex.h"
#include "file/file.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/restore_pipeline.h"
#include "resizer/library/compression.h"
#include "resizer/library/simple_disk.h"

namespace resizer {

class DiskInputStream : public Fdisk::SimpleDisk {
  public:
    // Reads and decodes the disk map diskMap; dataEnd is where the archive's
    // image data ends. fileLock, when given, is held around each access to
    // the file.
    DiskInputStream(ri_file* file, const ChunkMapItem& diskMap, const Fdisk::Locus& geometry,
                    std::uint64_t lastSector, std::uint64_t dataEnd, Mutex* fileLock = nullptr);
    ~DiskInputStream() override;

    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;

    // Progress gets (0, total) first, then the records written after each
    // chunk. A set cancel flag stops it after a run or a chunk.
    void CopyTo(Fdisk::SimpleDisk* target, unsigned total, volatile bool* cancel,
                ProgressFunction progress);

  private:
    static constexpr unsigned kNoChunk = 0xFFFFFFFFu;

    void ReadOp(std::uint64_t first, unsigned char* out, std::uint64_t count);
    void LoadChunk(unsigned index);
    std::uint32_t RecordSector(unsigned record) const;
    const unsigned char* RecordBytes(unsigned record) const;

    ri_file* file_;
    Mutex* fileLock_;
    DiskMap map_;
    std::unique_ptr<Compressor> decompressor_;
    std::size_t recordBytes_ = 0;
    std::vector<unsigned char> stored_;
    std::vector<unsigned char> chunk_;
    unsigned loaded_ = kNoChunk;
    unsigned records_ = 0;
};

}  // namespace resizer
