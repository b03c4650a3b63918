/*
 * Carries an item's backup stream into the data area, either chunk for chunk or as one byte
 * sequence cut into numbered parts. In the split form a sink puts each block behind its length and
 * hands both to the splitter, which fills the open part, closes it when bytes are left over and
 * opens the next on demand. Errors travel the other way, from part stream to splitter to sink. The
 * sinks of a splitter share its current part, so chunks must be written one after the other.
 */
#include "archive/item_data/chunk_writers.h"

#include "archive/data_area/deflate_codec.h"
#include "archive/format/format.h"
#include "archive/format/item_tree.h"
#include "archive/item_data/file_desc.h"
#include "file/backup_stream.h"

namespace Archive {

// A kind-4 chunk of the data area that counts the bytes written into it.
class DataWriter::CountedChunk final : public file_backup_stream {
  public:
    // count refers to the DataWriter's own total, so the DataWriter must outlive the data chunks
    // it hands out.
    CountedChunk(std::unique_ptr<FileWriter> chunk, std::int64_t& count) noexcept
        : chunk_(std::move(chunk)), count_(count) {}

    std::unique_ptr<raw_data> CreateRawData(unsigned size) override {
        std::unique_ptr<raw_data> block = chunk_->CreateRawData(size);
        TakeChunkError();
        return block;
    }
    void Write(std::unique_ptr<raw_data> block) override {
        if (block == nullptr || Bad()) {
            return;
        }
        // The length is added before the move gives the block away; the total is therefore of
        // bytes given, even when this write then fails.
        count_ += block->GetLength();
        chunk_->Write(std::move(block));
        TakeChunkError();
    }

  private:
    // A copy of the chunk's error: the chunk keeps its own, and with it
    // drops whatever follows.
    void TakeChunkError() {
        if (chunk_->Bad() && Good()) {
            file_object copy(*chunk_);
            SetError(copy.GetError());
        }
    }

    std::unique_ptr<FileWriter> chunk_;
    std::int64_t& count_;
};

// Goes through the virtual CreateChunk, so the splitter's chunks get their kind byte and lengths
// here too. The chunk is destroyed on return, which for a split file appends the closing zeros.
file_error ItemDataWriter::WriteChunk(char kind, const unsigned char* bytes,
                                      std::span<const unsigned> blocks) {
    std::unique_ptr<file_backup_stream> chunk(CreateChunk(kind));
    if (chunk == nullptr) {
        const file_error error = GetError();
        return error.Code() != 0 ? error : file_error(LINE_TAG, FILE_WRITE_ERROR);
    }
    return WriteBlocks(*chunk, bytes, blocks);
}

file_backup_stream* DataWriter::CreateChunk(char kind) {
    if (Bad()) {
        return nullptr;
    }
    std::unique_ptr<FileWriter> chunk;
    const file_error error = writer_->CreateChunk(chunk, kind, nullptr);
    if (error.Code() != 0) {
        SetError(error);
        return nullptr;
    }
    if (kind != CHUNK_FILE_DATA) {
        return chunk.release();
    }
    // Beginning the chunk turns -1 into 0, so a file whose data chunk stays empty counts as 0
    // bytes and not as having no data chunk.
    data_bytes_ = data_bytes_ < 0 ? 0 : data_bytes_;
    return new CountedChunk(std::move(chunk), data_bytes_);
}

file_error DataWriter::WriteChunk(char kind, const unsigned char* bytes,
                                  std::span<const unsigned> blocks) {
    if (Bad()) {
        return CurrentError();
    }
    const file_error error = writer_->WriteChunk(kind, nullptr, bytes, blocks);
    if (error.Code() != 0) {
        return error;
    }
    // Lengths count only once the chunk is written. The -1 must go first: blocks of 4 and 10 bytes
    // give 14, where adding to -1 would give 13.
    if (kind == CHUNK_FILE_DATA) {
        data_bytes_ = data_bytes_ < 0 ? 0 : data_bytes_;
        for (const unsigned length : blocks) {
            data_bytes_ += length;
        }
    }
    return error;
}

BackupDataSplitter::~BackupDataSplitter() {
    ClosePortion();
}

file_backup_stream* BackupDataSplitter::CreateChunk(char kind) {
    ClearError();
    if (EnsureBlockWriter() != nullptr) {
        WriteBytes(&kind, 1);
    }
    if (Bad()) {
        return nullptr;
    }
    const bool counted = kind == CHUNK_FILE_DATA;
    if (counted && data_bytes_ < 0) {
        data_bytes_ = 0;
    }
    return new ChunkWriter(*this, counted);
}

FileWriter* BackupDataSplitter::EnsureBlockWriter() {
    if (part_stream_ != nullptr) {
        return part_stream_.get();
    }
    part_bytes_ = 0;
    ++part_count_;
    const std::u16string name = SplitPartName(part_count_);
    // The tree takes the part over; part_item_ only points at it until the part is closed, while
    // WriteData updates its checksum and ClosePortion sets its size.
    part_item_ = item_->InsertItem(std::make_unique<Header::Item>(
        name.c_str(), item_->GetDisplayName().c_str(), item_->GetModificationTime(), 0,
        ComplexOffset(), FILE_TYPE_REGULAR, 0, Header::Item::NEW, item_->GetPit(), 0));

    // The part's record, its attributes and its data chunk, one after the
    // other in the one handle, so that each ends the one before.
    const auto fail = [this](const file_error& error) -> FileWriter* {
        // part_stream_ must end up null: a stream left here would pass for an open part at the
        // next call.
        SetError(error);
        part_stream_.reset();
        part_item_ = nullptr;
        return nullptr;
    };
    file_error error = writer_->CreateChunk(part_stream_, CHUNK_FILE_DESC, nullptr);
    if (error.Code() == 0) {
        error = FileDesc(name, FileDesc::KindOf(*part_item_), level_).Save(part_stream_.get());
    }
    if (error.Code() == 0) {
        error = writer_->CreateChunk(part_stream_, CHUNK_DOS_ATTRIBUTES, nullptr);
    }
    if (error.Code() != 0) {
        return fail(error);
    }
    unsigned char attributes[backup_stream::kDosAttributesSize] = {};
    for (unsigned i = 0; i < sizeof(attributes); ++i) {
        attributes[i] = static_cast<unsigned char>(kSplitPartAttributes >> (8 * i));
    }
    std::unique_ptr<raw_data> block =
        part_stream_->CreateRawDataCopy(attributes, sizeof(attributes));
    if (block == nullptr) {
        return fail(part_stream_->Bad() ? part_stream_->GetError()
                                        : file_error(LINE_TAG, FILE_OUT_OF_MEMORY));
    }
    part_stream_->Write(std::move(block));
    if (part_stream_->Bad()) {
        return fail(part_stream_->GetError());
    }
    error = writer_->CreateChunk(part_stream_, CHUNK_FILE_DATA, nullptr);
    if (error.Code() != 0) {
        return fail(error);
    }
    return part_stream_.get();
}

// Used for the kind byte, the lengths and the closing zeros. They pass through WriteData like file
// bytes, so a length may itself straddle two parts, and the part open here need not be the one
// that receives the bytes.
void BackupDataSplitter::WriteBytes(const void* data, unsigned size) {
    FileWriter* part = EnsureBlockWriter();
    if (part == nullptr) {
        return;
    }
    std::unique_ptr<raw_data> block = part->CreateRawDataCopy(data, size);
    if (block == nullptr) {
        TakePartError();
        if (Good()) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return;
    }
    WriteData(std::move(block));
}

void BackupDataSplitter::WriteData(std::unique_ptr<raw_data> block) {
    while (block != nullptr && block->GetLength() != 0) {
        FileWriter* part = EnsureBlockWriter();
        if (part == nullptr) {
            return;
        }
        const unsigned room = kSplitPartSize - part_bytes_;
        if (room == 0) {
            // A full part stays open until more bytes come, and then gets no
            // empty block: the bytes go to the next part.
            ClosePortion();
            continue;
        }
        std::unique_ptr<raw_data> rest;
        // With 10 bytes of room and a block of 25, the last 15 are copied to rest before the block
        // is shortened to 10 and given away. The loop then closes the part and puts the 15 into
        // the next one. A block that fits exactly leaves rest null and the part open.
        if (block->GetLength() > room) {
            rest = part->CreateRawDataCopy(static_cast<const char*>(block->GetData()) + room,
                                           block->GetLength() - room);
            if (rest == nullptr) {
                TakePartError();
                if (Good()) {
                    SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                }
                return;
            }
            block->SetLength(room);
        }
        // Checksum and byte count are taken after the cut and before the move, so they cover just
        // the bytes that go into this part.
        part_item_->SetModificationCrc(Crc32(part_item_->GetModificationCrc(),
                                             static_cast<const unsigned char*>(block->GetData()),
                                             block->GetLength()));
        part_bytes_ += block->GetLength();
        part->Write(std::move(block));
        TakePartError();
        if (Bad()) {
            return;
        }
        if (rest != nullptr) {
            ClosePortion();
        }
        block = std::move(rest);
    }
}

void BackupDataSplitter::ClosePortion() {
    if (part_stream_ == nullptr) {
        return;
    }
    // The size must be noted while part_item_ still points to the part; with no stream left, the
    // next write opens a new one.
    part_item_->SetSizeOnDisk(part_bytes_);
    part_stream_.reset();
    part_item_ = nullptr;
}

void BackupDataSplitter::TakePartError() {
    if (part_stream_ != nullptr && part_stream_->Bad()) {
        const file_error error = part_stream_->GetError();
        // The first error stays: one already in the splitter is not replaced by the part's.
        if (Good()) {
            SetError(error);
        }
    }
}

BackupDataSplitter::ChunkWriter::~ChunkWriter() {
    // Both the sink and the splitter are asked, because an error handed to the sink has been taken
    // from the splitter, which may look good again.
    if (Good() && splitter_.Good() && splitter_.EnsureBlockWriter() != nullptr) {
        const unsigned char zero[kSplitLengthSize] = {};
        splitter_.WriteBytes(zero, sizeof(zero));
        if (splitter_.Good()) {
            splitter_.WriteBytes(zero, sizeof(zero));
        }
    }
}

std::unique_ptr<raw_data> BackupDataSplitter::ChunkWriter::CreateRawData(unsigned size) {
    if (Bad()) {
        return nullptr;
    }
    FileWriter* part = splitter_.EnsureBlockWriter();
    std::unique_ptr<raw_data> block = part != nullptr ? part->CreateRawData(size) : nullptr;
    splitter_.TakePartError();
    TakeSplitterError();
    return block;
}

void BackupDataSplitter::ChunkWriter::Write(std::unique_ptr<raw_data> block) {
    if (Bad() || block == nullptr || block->GetLength() == 0) {
        return;
    }
    if (splitter_.EnsureBlockWriter() != nullptr) {
        // A chunk with a single 3-byte block puts its kind, the length 3, the 3 bytes and then two
        // zero lengths into the sequence. For file data only the 3 bytes are counted.
        const std::uint32_t length = block->GetLength();
        if (counted_) {
            splitter_.data_bytes_ += length;
        }
        unsigned char bytes[kSplitLengthSize];
        for (unsigned i = 0; i < kSplitLengthSize; ++i) {
            bytes[i] = static_cast<unsigned char>(length >> (8 * i));
        }
        splitter_.WriteBytes(bytes, sizeof(bytes));
        if (splitter_.Good()) {
            splitter_.WriteData(std::move(block));
        }
    }
    TakeSplitterError();
}

void BackupDataSplitter::ChunkWriter::TakeSplitterError() {
    if (splitter_.Bad()) {
        const file_error error = splitter_.TakeError();
        if (Good()) {
            SetError(error);
        }
    }
}

}  // namespace Archive
