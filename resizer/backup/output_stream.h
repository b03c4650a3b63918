// The chunk output stream of a partition image and its write pipeline.
//
// Why a pipeline: imaging reads the source on the caller's thread, but
// compression is the slow part, so the caller only cuts sectors into chunks
// (a used-block bitmap and the present blocks) and hands each chunk to a pool
// of compression workers; one write worker appends the finished chunks in the
// order they come and records each one's position in the chunk map. Order in
// the file does not matter: the map says where each chunk is. Both queues are
// bounded (MemoryForBackup() / chunk bytes + 4 jobs each), so memory does not
// grow with the partition.
//
// Contract: every operation throws resizer errors. A worker's failure stops
// its queue and surfaces on the caller's thread at the next CloseChunk (or
// IoOp that closes a chunk) or at WriteMap; nothing handed over after it is
// compressed or written. Sectors of one chunk must arrive in ascending order
// and in one go: a write below what the open chunk holds, or into a chunk
// already closed, is refused with the overwrite error rather than restarting
// the chunk. Calling order: construct, ProcessPreservedBitmap, IoOp writes,
// WriteMap once, destroy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/compression_format.h"
#include "resizer/library/jobqueue.h"
#include "resizer/library/simple_disk.h"
#include "resizer/library/snapshot_volume.h"

namespace resizer {

// The memory budget of one output stream's queues.
constexpr std::uint32_t MemoryForBackup() { return 0x400000; }

// The shape of a partition stream; all counts in sectors or blocks.
struct StreamGeometry {
    std::uint32_t sector_size = 512;
    std::uint32_t block_size = 8;     // sectors per block
    std::uint32_t chunk_blocks = 64;  // blocks per chunk
    std::uint32_t max_chunks = 0;
    std::uint32_t alignment = 0;      // sectors before partition sector 0
    std::uint64_t ChunkSectors() const { return std::uint64_t{block_size} * chunk_blocks; }
    std::uint64_t ChunkBytes() const { return ChunkSectors() * sector_size; }
};

// The starting state of a new stream: a fresh archive's empty one, or what an
// earlier point stored of the same partition (the appender's).
class PreviousBackup {
  public:
    virtual ~PreviousBackup() = default;
    virtual StreamGeometry Geometry() const = 0;
    virtual bool KeepsHashes() const = 0;
    // max_chunks entries (size 0: not stored).
    virtual std::vector<ChunkMapItem> GetChunkMap() const = 0;
    // max_chunks x 16 bytes, or empty without hashes.
    virtual std::vector<unsigned char> GetChunkHash() const = 0;
    virtual void GetIncrementalHashBitmap(Bitmap& bitmap) const = 0;
    virtual void GetIncrementalHashValues(std::string& values) const = 0;
};

// The geometry of a new stream. Chunk sectors = the wanted chunk size in
// sectors, with the block size halved until a block fits one chunk (an odd
// block size that does not fit becomes 1); the alignment puts the end of the
// metadata area (metadataSectors, the disk kit's MetadataSize) on a chunk
// boundary unless the partition is imaged sector by sector.
class DummyPreviousBackup final : public PreviousBackup {
  public:
    DummyPreviousBackup(const PartitionParameters& partition, bool sectorBySector,
                        std::uint32_t chunkSize, std::uint32_t backupType,
                        std::uint64_t metadataSectors);
    StreamGeometry Geometry() const override { return geometry_; }
    bool KeepsHashes() const override { return keepsHashes_; }
    std::vector<ChunkMapItem> GetChunkMap() const override;
    std::vector<unsigned char> GetChunkHash() const override;
    void GetIncrementalHashBitmap(Bitmap&) const override {}
    void GetIncrementalHashValues(std::string&) const override {}

  private:
    StreamGeometry geometry_;
    bool keepsHashes_ = false;
};

class Compressor;

// Makes each compression worker's compressor; tests wrap the real one.
using CompressorFactory = std::function<std::unique_ptr<Compressor>(compression_algorithm)>;

class OutputStream final : public Fdisk::SimpleDisk {
  public:
    // Starts the workers: one writer over output, and compressors of
    // algorithm (3 per processor, or workerBudget when not 0), each with a
    // compressor from factory (null: CreateCompressor).
    OutputStream(StreamWrapper& output, const PreviousBackup& previous,
                 compression_algorithm algorithm, unsigned workerBudget = 0,
                 CompressorFactory factory = nullptr);
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Writes only (DISK_OP_WRITE) of count sectors at partition sector first;
    // throws every failure, so it returns success.
    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;
    // Hands the open chunk, if any, to the compressors.
    void CloseChunk();
    // Before streaming: chunks of the previous backup whose used blocks are
    // all unchanged are kept (entry and hash) and their blocks taken out of
    // used; the volume is told they are done. Skipped when the stream's block
    // size is not the file system's (fsBlockSize): the bitmaps count file
    // system blocks, and a halved block size would misread them.
    void ProcessPreservedBitmap(snapshot_volume* volume, std::uint32_t areaStart, Bitmap& used,
                                const Bitmap& unchanged, std::uint32_t fsBlockSize);
    // Finishes both queues and writes the map, the packed hashes and the
    // incremental area at the end of the output; their positions go to
    // positions.
    void WriteMap(PartitionPositions& positions, const Bitmap& incrementalBitmap,
                  const std::string& incrementalValues);

    std::uint64_t GetChunkSectors() const { return geometry_.ChunkSectors(); }
    const StreamGeometry& Geometry() const { return geometry_; }
    unsigned QueueSize() const { return queueSize_; }

    struct ChunkJob;

  private:
    void OpenJob();

    StreamGeometry geometry_;
    StreamWrapper& output_;
    compression_algorithm algorithm_;
    unsigned queueSize_ = 0;
    std::unique_ptr<JobQueue> writeQueue_;
    std::unique_ptr<JobQueue> compressQueue_;
    std::unique_ptr<ChunkJob> job_;
    std::uint64_t current_ = 0;  // index of the open chunk
    std::uint64_t filled_ = 0;   // its sectors filled; 0: none open
    std::vector<ChunkMapItem> map_;
    std::vector<unsigned char> hashes_;  // empty: none kept
    Bitmap touched_;
    Bitmap closed_;  // chunks handed over: a later write to one is refused
};

}  // namespace resizer
