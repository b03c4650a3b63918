// One chunk of a data area read back (archive/format/format.h, data_stream): the
// data of its blocks, block headers left out, through the readers provider's
// cursor (archive/data_area/readers_provider.h).
//
// A chunk ends at the first of: its last block read completely; a flags byte
// that begins another chunk (left unread for that chunk); a block of length
// 0; the end of the unpacked data between two blocks, or inside a block
// header. Data that ends inside a block's data, that cannot be inflated, or
// a block whose flags carry a bit no block carries, is FILE_CORRUPTED. The
// data area has no check value, so damage that still inflates goes
// unnoticed here.
//
// Seeking counts data bytes only: forward it skips (inflating what it
// passes), backward it starts the chunk over. The length of a chunk is not
// known before it has been read: Size() answers 0 and SeekEnd is not offered.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/readers_provider.h"
#include "archive/format/complex_offset.h"
#include "file/file.h"

namespace Archive {

class ChunkReader final : public ri_file {
  public:
    using i_file::Read;

    // Made right after the chunk's flags byte (which must have
    // CHUNK_FIRST_BUFFER) and id were read; the provider (good, not owned)
    // is at the first length byte.
    ChunkReader(ReadersProvider* provider, unsigned char flags);

    void Read(void* buffer, unsigned size, unsigned& got) override;
    file_off_t Size() override { return 0; }
    // The new data position.
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t offset) override;
    // FILE_UNSUPPORTED, -1.
    file_off_t SeekEnd(file_off_t offset) override;

    bool IsEofAchieved() const noexcept { return end_; }

  private:
    // Reads and drops count data bytes, or up to the chunk's end.
    void Skip(file_off_t count);
    bool InBlock() const noexcept { return block_length_ != 0 && block_read_ < block_length_; }

    ReadersProvider* provider_;
    const std::uint8_t first_flags_;
    std::uint8_t current_flags_;
    std::uint32_t block_length_ = 0;
    std::uint32_t block_read_ = 0;
    bool started_ = false;
    bool end_ = false;
    const ComplexOffset start_;
    file_off_t position_ = 0;
    std::unique_ptr<unsigned char[]> skip_buffer_;
};

// The file NextChunk hands out: presents the reader's current chunk reader.
// It answers GRIF with itself (ownership passes to the requester) and its
// Size(); everything else goes to the chunk reader.
class ProxyChunkReader final : public ri_file {
  public:
    using i_file::Read;

    explicit ProxyChunkReader(ri_file* chunk) noexcept : chunk_(chunk) {}

    void Read(void* buffer, unsigned size, unsigned& got) override;
    file_off_t Size() override;
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t offset) override;
    file_off_t SeekEnd(file_off_t offset) override;
    void Rewind() override;
    void IOCTL(ioctl_argument& request) override;

  private:
    void TakeError();

    ri_file* chunk_;
};

// A file that carries an error and nothing else (success becomes
// FILE_UNSUPPORTED).
class DummyFile final : public i_file {
  public:
    using i_file::Read;

    explicit DummyFile(const Common::Error& error);
    void Read(void* buffer, unsigned size, unsigned& got) override;
};

}  // namespace Archive
