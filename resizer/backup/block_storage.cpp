/*
 * Maps block numbers to file offsets and does whole-block reads, writes and appends on a stream
 * owned elsewhere. Each operation seeks first, so calls do not depend on the position left by an
 * earlier one. SetBlockSize must come first, as it sets the factor for every offset and builds the
 * 0xFF block that ReserveBlock appends.
 */
#include "resizer/backup/block_storage.h"

#include <cstring>
#include <vector>

#include "common/assert.h"

namespace resizer {

bool ValidBlockSize(std::uint64_t block_size) noexcept {
    return block_size >= 512 && block_size <= (1u << 20) && block_size % 4 == 0;
}

// Both pointers refer to one stream, so a failed write also shows through read_.
BlockStorage::BlockStorage(rio_file* stream) : read_(stream), write_(stream) {
    QVA_ASSERT(stream);
}

BlockStorage::BlockStorage(ri_file* stream) : read_(stream) {
    QVA_ASSERT(stream);
}

BlockStorage::~BlockStorage() = default;

void BlockStorage::SetBlockSize(unsigned block_size) {
    QVA_ASSERT(block_size);
    clean_ = std::make_unique<unsigned char[]>(block_size);
    std::memset(clean_.get(), 0xFF, block_size);
    block_size_ = block_size;
}

std::uint64_t BlockStorage::Offset(unsigned block) const {
    return static_cast<std::uint64_t>(block) * block_size_;
}

std::uint64_t BlockStorage::GetBlocksCount() const {
    QVA_ASSERT(block_size_ != 0);
    const auto size = static_cast<std::uint64_t>(read_->Size());
    // Rounds up: 1000 bytes in 512-byte blocks give (1000 + 511) / 512 = 2.
    return (size + block_size_ - 1) / block_size_;
}

void BlockStorage::ReadBlock(unsigned block, void* buffer) {
    QVA_ASSERT(block_size_ != 0);
    read_->Seek(static_cast<file_off_t>(Offset(block)));
    read_->Read(buffer, block_size_);
}

void BlockStorage::WriteBlock(unsigned block, const void* data) {
    QVA_ASSERT(block_size_ != 0);
    QVA_ASSERT(write_ != nullptr);
    write_->Seek(static_cast<file_off_t>(Offset(block)));
    write_->Write(data, block_size_);
}

void BlockStorage::ReserveBlock(unsigned& block) {
    QVA_ASSERT(clean_ != nullptr);
    // A partial last block is counted, so the new block starts at the next boundary and does not
    // overlap that tail.
    const std::uint64_t next = GetBlocksCount();
    if (next >= CHUNK_EOF) {
        // Block numbers are 32-bit and CHUNK_EOF means none: a file this
        // large has no number left for another block.
        write_->Seek(static_cast<file_off_t>(-1));
        return;
    }
    WriteBlock(static_cast<unsigned>(next), clean_.get());
    if (read_->Good()) {
        block = static_cast<unsigned>(next);
    }
}

void BlockStorage::AlignStorage() {
    QVA_ASSERT(write_ != nullptr);
    const auto size = static_cast<std::uint64_t>(read_->Size());
    const std::uint64_t whole = GetBlocksCount() * block_size_;
    // With 1000 bytes and 512-byte blocks, whole is 1024 and 24 bytes are added; an aligned file
    // is left alone.
    if (whole > size) {
        const std::vector<unsigned char> fill(static_cast<std::size_t>(whole - size), 0xFF);
        write_->SeekEnd(0);
        write_->Write(fill.data(), static_cast<unsigned>(fill.size()));
    }
}

Common::Error BlockStorage::GetError() const {
    return read_->GetError();
}

}  // namespace resizer
