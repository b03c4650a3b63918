// The chunk writer of the data area: frames the blocks a producer writes into
// one chunk (archive/format/format.h, data_stream) and hands them to the packer of
// the chunk's stream.
//
// Every block it hands out keeps data_stream::kMaxHeaderSize bytes free in
// front of its data, so the block header is written in place and no byte of
// data is copied. One block is always held back, so that closing the chunk
// can still mark its last block. A block of length 0 would end the chunk for
// every reader, so an empty block given to Write is dropped, and only a chunk
// to which nothing was written becomes one empty block. The chunk ends on
// Close or destruction; after the first failure of the target (or of its
// memory budget, FILE_OUT_OF_MEMORY) it drops what it is given and keeps that
// error.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/chunk_stream.h"

namespace Archive {

// The packer a chunk writer writes to, seen as the registry of its open
// chunk writers.
class WritersRegistry {
  public:
    virtual ~WritersRegistry() = default;
    virtual bool IsPresent(FileWriter* writer) = 0;
    virtual bool Connect(FileWriter* writer) = 0;
    virtual bool Disconnect(FileWriter* writer) = 0;
};

// The number of length bytes minus one that a block of length n needs.
constexpr unsigned LengthOfLength(unsigned n) noexcept {
    return n <= 0xFF ? 0 : n <= 0xFFFF ? 1 : n <= 0xFFFFFF ? 2 : 3;
}

// The header of a block of length data bytes, written at at (room for
// data_stream::kMaxHeaderSize bytes): its flags (CHUNK_FIRST_BUFFER on a
// chunk's first block, CHUNK_LAST_BUFFER on its last), the chunk's id on the
// first block, and the length. Returns the header's size.
inline unsigned WriteBlockHeader(unsigned char* at, ChunkId id, unsigned length,
                                 std::uint8_t flags) noexcept {
    const unsigned lengthOfLength = LengthOfLength(length);
    unsigned char* const begin = at;
    *at++ = static_cast<unsigned char>(lengthOfLength | flags);
    if ((flags & data_stream::CHUNK_FIRST_BUFFER) != 0) {
        *at++ = static_cast<unsigned char>(id);
    }
    for (unsigned i = 0; i <= lengthOfLength; ++i) {
        *at++ = static_cast<unsigned char>(length >> (8 * i));
    }
    return static_cast<unsigned>(at - begin);
}

class FrontWriter final : public FileWriter {
  public:
    // target and registry (the packer, not owned) outlive the writer.
    FrontWriter(ChunkId id, FileWriter& target, WritersRegistry& registry);
    // Closes when still open.
    ~FrontWriter() override;

    // A block of size data bytes (blocks::kDefaultBlockRequest:
    // data_stream::kDefaultBlockSize) with the header room in front; empty
    // when closed or bad, and when the target has no memory for it (the
    // chunk is then bad with FILE_OUT_OF_MEMORY).
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // Frames the block (which must come from CreateRawData) and passes the
    // block held before it on; an empty block is dropped.
    void Write(std::unique_ptr<raw_data> block) override;
    // Marks the held block as the chunk's last and passes it on (or an empty
    // block when nothing was written); the first call only. The error.
    [[nodiscard]] file_error Close() override;
    // Bytes framed so far, headers included.
    file_off_t GetWriteCount() const override { return count_; }

  private:
    // Frames a block of any length, 0 included, and holds it back.
    void Frame(std::unique_ptr<raw_data> block);
    void TakeTargetError();

    FileWriter& target_;
    WritersRegistry& registry_;
    file_off_t count_ = 0;
    bool closed_ = false;
    bool first_ = true;
    const ChunkId id_;
    std::unique_ptr<raw_data> held_;
};

}  // namespace Archive
