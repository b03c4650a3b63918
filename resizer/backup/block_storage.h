// An archive file seen as an array of equal blocks numbered from 0 at file
// offset 0: the random-access image kind keeps its chunks and its map in such
// blocks. The storage reads, writes, appends and pads whole blocks and nothing
// else; it keeps no position of its own and does not own the file.
//
// Contract: block operations never throw. A failure stays in the file's sticky
// error, and the caller asks GetError() after each operation and turns a
// failure into its own image error. The block size must be set (non-zero)
// before any block operation; a storage built over an ri_file is read-only.
// Block offsets are formed in 64 bits, so any 32-bit block number is safe to
// address. The block size a caller passes here comes from the archive's
// trailer: validate it before (see ValidBlockSize).
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "file/file.h"
#include "resizer/backup/image_format.h"

namespace resizer {

using format::CHUNK_EOF;

// Block sizes a reader accepts from a trailer: a multiple of 4 (descriptors
// and map blocks are arrays of u32 ending with a checksum word) from 512 bytes
// to 1 MiB.
bool ValidBlockSize(std::uint64_t block_size) noexcept;

class BlockStorage {
  public:
    explicit BlockStorage(rio_file* stream);  // read and write
    explicit BlockStorage(ri_file* stream);   // read only
    virtual ~BlockStorage();
    BlockStorage(const BlockStorage&) = delete;
    BlockStorage& operator=(const BlockStorage&) = delete;

    // Sets the block size (not 0) and makes a clean block of 0xFF bytes.
    void SetBlockSize(unsigned block_size);
    unsigned GetBlockSize() const { return block_size_; }
    bool IsReadOnly() const { return write_ == nullptr; }
    ri_file* GetReadStream() const { return read_; }
    ro_file* GetWriteStream() { return write_; }

    // The file's size in blocks, a partial last block counted.
    std::uint64_t GetBlocksCount() const;
    void ReadBlock(unsigned block, void* buffer);
    void WriteBlock(unsigned block, const void* data);
    // Appends one clean block; block receives its number only on success.
    void ReserveBlock(unsigned& block);
    // Pads the file with 0xFF bytes to a whole number of blocks.
    void AlignStorage();
    // The file's sticky error; taking it clears it.
    [[nodiscard]] Common::Error GetError() const;

  private:
    std::uint64_t Offset(unsigned block) const;

    unsigned block_size_ = 0;
    ri_file* read_;
    ro_file* write_ = nullptr;
    std::unique_ptr<unsigned char[]> clean_;
};

}  // namespace resizer
