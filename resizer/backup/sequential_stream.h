// The image stream of a compressed chunk map (chunk_map.h): the common kind of
// stored partition. It keeps one inflated chunk, so reads within a chunk cost
// one inflate; a request is served in runs of consecutive stored or unstored
// blocks, each one copy or one fill. Chunks past the last stored one read as
// zeros. CopyTo reads the archive front to back (chunks sorted by offset)
// while the restore pipeline inflates and writes.
#pragma once

#include <memory>
#include <vector>

#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_stream.h"
#include "resizer/library/compression.h"

namespace resizer {

class SequentialImageStream : public ImageStream {
  public:
    // file is not owned. map must not be random-access; sectors is the
    // image's sector count (the stream's last sector is sectors - 1).
    // fileLock, when given, is held around each access to the file.
    SequentialImageStream(ri_file* file, PartitionMap map, std::uint64_t sectors,
                          Mutex* fileLock = nullptr);
    ~SequentialImageStream() override;

    // Reads only; throws (see image_stream.h).
    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;

    std::uint32_t GetChunkSize(unsigned index) const override;
    unsigned GetChunkCount() const override;
    std::uint32_t GetChunkBlocks() const override { return map_.geometry.chunk_blocks; }
    std::uint32_t GetBlockSize() const override { return map_.geometry.block_size; }
    std::uint32_t GetAlignment() const override { return map_.geometry.alignment; }
    std::uint32_t GetStreamSectorSize() const override { return map_.geometry.sector_size; }
    compression_algorithm GetCompressionAlgorithm() const override {
        return map_.geometry.algorithm;
    }
    void PreloadRegion() override;
    std::uint32_t ReadChunk(unsigned index, void* buffer) override;
    void CopyTo(Fdisk::SimpleDisk* target, std::uint64_t targetFirst, std::uint64_t sectorCount,
                volatile bool* cancel, ProgressFunction progress) override;

    ChunkGeometry Geometry() const;

  private:
    static constexpr unsigned kNoChunk = 0xFFFFFFFFu;

    void LoadChunk(unsigned index);
    void ReadStored(const ChunkMapItem& entry, void* buffer);

    ri_file* file_;
    Mutex* fileLock_;
    PartitionMap map_;
    std::unique_ptr<Compressor> decompressor_;
    unsigned bitmapBytes_ = 0;
    std::uint64_t blockBytes_ = 0;
    std::vector<unsigned char> stored_;  // one stored chunk, at most its bound
    std::vector<unsigned char> chunk_;   // bitmap, then the stored blocks packed
    unsigned loaded_ = kNoChunk;
};

}  // namespace resizer
