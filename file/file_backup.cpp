/*
 * Allocates the blocks that carry a chunk's data and provides a sink that writes them to a file. A
 * caller gets a block, fills it and gives it up to Write, which frees it on return. Allocation
 * does not throw, so a lack of memory shows as a null result.
 */
#include "file/file_backup.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// CreateRawData's answer to "any size".
constexpr unsigned kAnySize = 0xFFFFFFFFu;
constexpr unsigned kAnySizeBlock = 4096;

}  // namespace

file_backup_stream::raw_data::raw_data(unsigned size, unsigned alignment, void* buffer)
    : buffer_(static_cast<unsigned char*>(buffer)),
      length_(size),
      alignment_(alignment),
      size_(size) {
    if (buffer_ == nullptr && size != 0) {
        buffer_ = new (std::nothrow) unsigned char[size];
    }
}

file_backup_stream::raw_data::~raw_data() {
    delete[] buffer_;
}

std::unique_ptr<file_backup_stream::raw_data> file_backup_stream::CreateRawData(unsigned size) {
    if (size == kAnySize) {
        size = kAnySizeBlock;
    }
    std::unique_ptr<raw_data> block(new (std::nothrow) raw_data(size));
    // A null buffer is normal for size 0; for other sizes it means the allocation failed.
    if (block == nullptr || (size != 0 && block->GetData() == nullptr)) {
        return nullptr;
    }
    return block;
}

std::unique_ptr<file_backup_stream::raw_data> file_backup_stream::CreateRawData(
    unsigned length, unsigned alignment) {
    if (alignment == 0) {
        alignment = 1;
    }
    // Leaves room for the largest shift: 100 bytes aligned to 16 ask for 115. The sum is 64-bit so
    // that it cannot wrap, and kAnySize itself is refused because the call below would turn it
    // into 4096.
    const std::uint64_t asked = static_cast<std::uint64_t>(length) + alignment - 1;
    if (asked >= kAnySize) {
        return nullptr;
    }
    std::unique_ptr<raw_data> block = CreateRawData(static_cast<unsigned>(asked));
    if (block == nullptr) {
        return nullptr;
    }
    block->SetLength(length);
    const auto address = reinterpret_cast<std::uintptr_t>(block->GetData());
    const auto misalignment = static_cast<unsigned>(address % alignment);
    if (misalignment != 0) {
        // Address 4101 with alignment 16 is 5 past a boundary, so the payload moves on by 11 to
        // 4112. The shift is added to the offset the block already has, which an overriding
        // CreateRawData may have set.
        block->SetAllign(block->GetAllign() + alignment - misalignment);
    }
    return block;
}

std::unique_ptr<file_backup_stream::raw_data> file_backup_stream::CreateRawDataCopy(
    const void* data, unsigned size) {
    std::unique_ptr<raw_data> block = CreateRawData(size);
    if (block != nullptr && data != nullptr && size != 0) {
        std::memcpy(block->GetData(), data, size);
    }
    return block;
}

backup_callback::~backup_callback() = default;

bool backup_callback::GetCanceled() const {
    return false;
}

void SimpleBackupStream::Write(std::unique_ptr<raw_data> block) {
    if (Bad() || block == nullptr || block->GetLength() == 0) {
        return;
    }
    file_->Write(block->GetData(), block->GetLength());
    if (file_->Bad()) {
        SetError(file_->GetError());
    }
}

std::unique_ptr<file_backup_stream> CreateSimpleStream(o_file* file) {
    return std::unique_ptr<file_backup_stream>(new (std::nothrow) SimpleBackupStream(file));
}
