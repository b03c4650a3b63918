#include "archive/data_area/front_writer.h"

#include "common/assert.h"

namespace Archive {

FrontWriter::FrontWriter(ChunkId id, FileWriter& target, WritersRegistry& registry)
    : target_(target), registry_(registry), id_(id) {
    (void)registry_.Connect(this);
}

FrontWriter::~FrontWriter() {
    (void)Close();
}

std::unique_ptr<raw_data> FrontWriter::CreateRawData(unsigned size) {
    if (closed_ || Bad()) {
        return nullptr;
    }
    if (size == blocks::kDefaultBlockRequest) {
        size = data_stream::kDefaultBlockSize;
    }
    if (size > blocks::kDefaultBlockRequest - 1 - data_stream::kMaxHeaderSize) {
        return nullptr;  // no room for the header in a 32-bit size
    }
    std::unique_ptr<raw_data> block = target_.CreateRawData(size + data_stream::kMaxHeaderSize);
    TakeTargetError();
    if (block == nullptr) {
        if (Good()) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);  // the budget could not have the memory
        }
        return nullptr;
    }
    block->SetLength(size);
    block->SetAllign(data_stream::kMaxHeaderSize);
    return block;
}

void FrontWriter::Write(std::unique_ptr<raw_data> block) {
    // Readers take a block of length 0 for the chunk's end, so one in the
    // middle would cut the chunk short: an empty block is dropped here, and
    // a chunk that never gets data gets its single empty block at Close.
    if (closed_ || Bad() || block == nullptr || block->GetLength() == 0) {
        return;
    }
    Frame(std::move(block));
}

void FrontWriter::Frame(std::unique_ptr<raw_data> block) {
    const unsigned length = block->GetLength();
    const unsigned header = LengthOfLength(length) + (first_ ? 3 : 2);
    QVA_ASSERT(block->GetAllign() >= header && "Insufficient front buffer's reservation");
    block->SetAllign(block->GetAllign() - header);
    block->SetLength(length + header);
    (void)WriteBlockHeader(static_cast<unsigned char*>(block->GetData()), id_, length,
                           first_ ? data_stream::CHUNK_FIRST_BUFFER : 0);
    first_ = false;
    count_ += block->GetLength();
    if (held_ != nullptr) {
        target_.Write(std::move(held_));
        TakeTargetError();
    }
    held_ = std::move(block);
}

file_error FrontWriter::Close() {
    if (closed_) {
        return CurrentError();
    }
    if (Good() && held_ == nullptr && first_) {
        // Nothing was written: the chunk is one empty block.
        if (std::unique_ptr<raw_data> empty = CreateRawData(0)) {
            Frame(std::move(empty));
        }
    }
    closed_ = true;
    if (Good() && held_ != nullptr) {
        *static_cast<unsigned char*>(held_->GetData()) |= data_stream::CHUNK_LAST_BUFFER;
        target_.Write(std::move(held_));
        TakeTargetError();
    }
    held_.reset();
    (void)registry_.Disconnect(this);
    return CurrentError();
}

void FrontWriter::TakeTargetError() {
    if (target_.Bad()) {
        const file_error error = target_.GetError();
        if (Good()) {
            SetError(error);
        }
    }
}

}  // namespace Archive
