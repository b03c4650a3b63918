/*
 * Compresses the blocks it is given and passes the result to a target writer, followed by a CRC-32
 * of the uncompressed bytes. Write updates the check value and runs Deflate over the block; Close
 * flushes what zlib still holds, appends the check value and closes the target. Errors of the
 * target are taken over after each write to it, and an error stops further compression.
 */
#include "archive/old_stream_body_writer.h"

#include "common/assert.h"

namespace Archive {

FileWriter2::FileWriter2(FileWriter* target, BufferUsurer* budget, unsigned level)
    : target_(target), budget_(budget) {
    QVA_ASSERT(target != nullptr);
    if (deflateInit2(&stream_, static_cast<int>(level), Z_DEFLATED, old_stream::kWindowBits,
                     old_stream::kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return;
    }
    // Tells the destructor that there is a zlib state to release.
    stream_ready_ = true;
}

FileWriter2::~FileWriter2() {
    if (stream_ready_) {
        deflateEnd(&stream_);
    }
}

void FileWriter2::Write(std::unique_ptr<raw_data> block) {
    if (block == nullptr) {
        return;
    }
    if (block->GetLength() != 0 && Good() && !closed_) {
        auto* data = static_cast<Bytef*>(block->GetData());
        check_ = static_cast<std::uint32_t>(crc32(check_, data, block->GetLength()));
        stream_.next_in = data;
        stream_.avail_in = block->GetLength();
        Deflate(Z_NO_FLUSH);
        // The block goes back to the budget below and may be lent out again, so zlib must keep no
        // pointer into it.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
    }
    budget_->Debit(std::move(block));
}

file_error FileWriter2::Close() {
    if (!closed_) {
        closed_ = true;
        Deflate(Z_FINISH);
        WriteCheckSum();
        // The target is closed even after an error, but its result counts only if there was none
        // before.
        const file_error closed = target_->Close();
        if (Good() && closed.Code() != 0) {
            SetError(closed);
        }
    }
    return CurrentError();
}

// Runs zlib until it leaves room in the output block, the sign that it has nothing more to give
// for now. With blocks of 1000 bytes, 2500 bytes of output go out as 1000, 1000 and 500. If the
// output ends exactly at a block's end, one more round produces nothing and the empty block stays
// in pending_ for the next call.
void FileWriter2::Deflate(int flush) {
    while (Good()) {
        if (pending_ == nullptr) {
            pending_ = target_->CreateRawData(blocks::kDefaultBlockRequest);
            if (pending_ == nullptr) {
                SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                return;
            }
        }
        const unsigned space = pending_->GetLength();
        stream_.next_out = static_cast<Bytef*>(pending_->GetData());
        stream_.avail_out = space;
        (void)deflate(&stream_, flush);
        const unsigned produced = space - stream_.avail_out;
        const bool filled = stream_.avail_out == 0;
        if (produced != 0) {
            pending_->SetLength(produced);
            target_->Write(std::move(pending_));
            TakeTargetError();
        }
        if (!filled) {
            return;
        }
    }
}

void FileWriter2::WriteCheckSum() {
    unsigned char value[old_stream::kCheckValueSize];
    for (unsigned i = 0; i < sizeof value; ++i) {
        // Low byte first: 0x12345678 is written as 78 56 34 12.
        value[i] = static_cast<unsigned char>(check_ >> (8 * i));
    }
    target_->Write(target_->CreateRawDataCopy(value, sizeof value));
    TakeTargetError();
}

void FileWriter2::TakeTargetError() {
    if (target_->Bad()) {
        const file_error error = target_->GetError();
        if (Good()) {
            SetError(error);
        }
    }
}

}  // namespace Archive
