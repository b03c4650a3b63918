// The random-access kind of partition image: every stored chunk lives in
// whole blocks of the archive's block storage, found through the map-block
// tree (chunk_map_cache.h), so any sector range can be read or written in
// place, chunks are stored again in new blocks, freed blocks are reused, and a
// new image can inherit an earlier one in the same file, sharing its unchanged
// blocks by copy-on-write.
//
// Header (written at the file's end, then padded with 0xFF to a block): one
// byte n and an n-byte store with tags 2 sector size, 3 block size in
// sectors, 4 blocks per chunk, 5 alignment, 6 chunk count, 20 storage blocks
// per chunk (B), 140 sectors per storage block, the marker 155, the algorithm
// and 156 the root map block. Chunk c owns map entries c x B .. c x B + B - 1;
// a stored chunk fills the first k of them, and its k blocks hold u32 padding
// P, the used-block bitmap, the compressed used blocks and P bytes of padding.
// A first entry CHUNK_EOF is an empty chunk (zeros); CHUNK_OLD_FORMAT names a
// chunk kept in sequential form elsewhere (offset and size in the next three
// entries), whose bytes are the bitmap and the compressed data.
//
// Contract: public entry points return Common::Error or throw resizer errors
// as marked. Every value taken from a header is bounded before use (block
// size of the storage, sector size, chunk bytes at most 64 MiB, B at most what
// one compressed chunk can need, the map within 31-bit indices, chunks enough
// for every sector), else "Image corrupted". A damaged chunk or map is "Image
// corrupted", a file failure "Read error" or "Write error" with the file's
// error inside, a full medium "Disk is full". Blocks of an inherited image are
// never written or freed. One stream serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map_cache.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_stream.h"
#include "resizer/library/compression.h"

namespace resizer {

class StoreReader;

class RandomAccessStream : public ImageStream {
  public:
    // The free list is null for a read-only stream; last_sector is the last
    // sector of the stream.
    RandomAccessStream(BlockStorage* storage, FreeBlocksList* free_list,
                       std::uint64_t last_sector);
    ~RandomAccessStream() override;
    RandomAccessStream(const RandomAccessStream&) = delete;
    RandomAccessStream& operator=(const RandomAccessStream&) = delete;

    // A read-only stream over a read-only storage for the image whose header
    // store is given (throws). The caller then calls the store's Done().
    // fileLock, when given, is held around each access to the archive file
    // (each request, chunk query and preload).
    static std::unique_ptr<RandomAccessStream> OpenStream(const BlockStorage* storage,
                                                          StoreReader* header,
                                                          std::uint64_t last_sector,
                                                          Mutex* fileLock = nullptr);

    // Reads a header. On a writable storage it also starts a new image that
    // shares the inherited one: its header is written at the file's end and
    // its root is a copy of the inherited root (throws).
    void InheritImage(StoreReader* header);
    // Prepares an empty writable image of the partition (throws); the writer
    // then writes its header (BuildHeader).
    void Initialize(const PartitionParameters& partition, unsigned chunk_bytes,
                    compression_algorithm algorithm);
    // Turns the sequential image whose header store and map area are given
    // into a random-access one without moving its chunks (writable storage;
    // throws). Its header is written at the file's end.
    void ConvertFromOldFormat(StoreReader* header, const ChunkMapItem& map_area);
    // Writes this image's header at the file's end, pads the file to a whole
    // block and makes the root map block the header names (throws). Its
    // position is the image's chunk-map area in the image list.
    ChunkMapItem BuildHeader();
    const ChunkMapItem& HeaderArea() const { return header_area_; }

    // DISK_OP_READ, DISK_OP_WRITE or DISK_OP_FLUSH of count sectors from
    // first. A flush stores the chunk in memory and then the map and the free
    // list; on a read-only stream it has nothing to do.
    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;

    unsigned GetChunkCount() const override { return chunk_count_; }
    std::uint32_t GetChunkBlocks() const override { return chunk_blocks_; }
    std::uint32_t GetBlockSize() const override { return block_size_; }  // sectors
    std::uint32_t GetAlignment() const override { return 0; }
    std::uint32_t GetStreamSectorSize() const override { return GetSectorSize(); }
    compression_algorithm GetCompressionAlgorithm() const override { return algorithm_; }
    unsigned GetStorageBlocksPerChunk() const { return storage_blocks_per_chunk_; }
    unsigned GetRootOffset() const { return map_.GetRootOffset(); }
    // Bytes of the stored chunk (bitmap and compressed data), 0 when empty
    // or past the last chunk (throws).
    std::uint32_t GetChunkSize(unsigned chunk) const override;
    // Copies the stored chunk (bitmap and compressed data) into buffer, which
    // holds GetChunkSize(chunk) bytes, and returns its size; 0 for an empty
    // chunk (throws).
    std::uint32_t ReadChunk(unsigned chunk, void* buffer) override;
    // Announces every stored block to the archive file, chunk by chunk; a
    // file that cannot fetch ahead ends it quietly (throws). The map stays
    // locked (nothing is created) during the walk and is unlocked however it
    // ends.
    void PreloadRegion() override;
    // The image's stored blocks onto target, through the restore pipeline.
    void CopyTo(Fdisk::SimpleDisk* target, std::uint64_t targetFirst, std::uint64_t sectorCount,
                volatile bool* cancel, ProgressFunction progress) override;
    bool MapLocked() const { return map_.IsLocked(); }

  private:
    void WriteHeader();
    void CheckRoot() const;
    void ReadHeaderValues(StoreReader* header, unsigned& count_or_entries);
    void CheckGeometry(std::uint64_t wanted_chunks) const;
    void Prepare();
    unsigned HeaderBytes() const { return 4 + BitmapBytes(); }
    unsigned BitmapBytes() const { return (chunk_blocks_ + 7) / 8; }
    std::uint64_t BlockBytes() const { return std::uint64_t{block_size_} * GetSectorSize(); }
    std::uint64_t ChunkSectors() const { return std::uint64_t{block_size_} * chunk_blocks_; }
    unsigned MapIndex(unsigned chunk, unsigned entry) const {
        return chunk * storage_blocks_per_chunk_ + entry;
    }

    void DoIoRead(std::uint64_t sector, unsigned char* out, std::uint64_t count);
    void DoIoWrite(std::uint64_t sector, const unsigned char* in, std::uint64_t count);
    void Flush(Common::Error& result);
    void SwitchTo(unsigned chunk);
    void LoadChunk(unsigned chunk);
    unsigned DoReadChunk(unsigned chunk);
    unsigned LoadSequentialChunk(unsigned chunk);
    unsigned LoadTreeTypeChunk(unsigned chunk);
    void ExpandChunk();
    void CompactChunk();
    void SaveChunk();
    void DiscardChunk(unsigned limit);
    unsigned UsedBlocks(const unsigned char* bitmap) const;
    dword TakeNewBlock(dword hint);
    void Announce(std::int64_t start, std::int64_t length, bool& stop) const;
    std::uint32_t ChunkSize(unsigned chunk);

    BlockStorage* storage_;
    FreeBlocksList* free_;
    Mutex* file_lock_ = nullptr;
    // Lookups load and evict map blocks: state of a logically const query.
    mutable ChunkMapCache map_;
    bool dirty_ = false;
    bool folded_ = true;
    unsigned current_ = CHUNK_EOF;
    std::unique_ptr<Compressor> compressor_;
    std::unique_ptr<Compressor> decompressor_;
    std::vector<unsigned char> compact_;
    std::vector<unsigned char> expanded_;
    std::vector<unsigned char> compressed_;
    unsigned block_size_ = 0;  // sectors
    unsigned chunk_blocks_ = 0;
    unsigned sectors_per_storage_block_ = 0;
    unsigned storage_blocks_per_chunk_ = 0;
    unsigned alignment_ = 0;
    unsigned chunk_count_ = 0;
    compression_algorithm algorithm_ = 0;
    ChunkMapItem header_area_;
    unsigned expected_root_ = CHUNK_EOF;
};

}  // namespace resizer
