// The two file_backup_writers through which an item's per-file backup stream
// (BackupFile, file/backup_file.h) reaches the data area of a point in time:
//
//   DataWriter          each chunk of the stream becomes a chunk of the data
//                       area under its kind as id
//   BackupDataSplitter  the whole stream becomes one byte sequence stored as
//                       numbered parts of at most kSplitPartSize bytes, each
//                       part an item of the tree below the split file and a
//                       description record with two chunks in the data area
//                       (archive/format/format.h, item data)
//
// The caller writes the item's own description record first. Both keep the
// file layer's sticky error; once the splitter is bad it hands out no chunk
// and drops what it is given, so the per-file backup fails with its error.
// A chunk that ended in an error gets no closing zeros in the byte sequence.
//
// Both count the bytes of file data (kind-4 chunks) they are given: a reader
// compares the data it finds with the item's size, so the item records the
// size of the data stored, which differs from the size the walk saw when the
// file changed in between.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "archive/format/chunk_stream.h"
#include "file/file_backup.h"

namespace Archive {

namespace Header {
class Item;
}

// What both writers share: the count of file data given to them.
class ItemDataWriter : public file_backup_writer {
  public:
    // Bytes of file data (kind-4 chunks) given so far; -1 while no kind-4
    // chunk was begun.
    std::int64_t DataBytes() const noexcept { return data_bytes_; }
    // A whole chunk of the stream whose blocks are all known (blocks[i] bytes
    // each, one after the other from bytes): the same as CreateChunk(kind)
    // and a Write of each block. The error, or the chunk's.
    [[nodiscard]] virtual file_error WriteChunk(char kind, const unsigned char* bytes,
                                                std::span<const unsigned> blocks);

  protected:
    std::int64_t data_bytes_ = -1;
};

class DataWriter final : public ItemDataWriter {
  public:
    // writer (not owned) outlives the DataWriter.
    explicit DataWriter(Writer* writer) noexcept : writer_(writer) {}

    // A chunk of the data area with kind as id, or null with the writer's
    // error.
    file_backup_stream* CreateChunk(char kind) override;
    // Framed by the data area's writer without the blocks (Writer::WriteChunk).
    [[nodiscard]] file_error WriteChunk(char kind, const unsigned char* bytes,
                                        std::span<const unsigned> blocks) override;

  private:
    class CountedChunk;

    Writer* writer_;
};

class BackupDataSplitter final : public ItemDataWriter {
  public:
    class ChunkWriter;

    // writer and item (the split file's, which receives the parts as its
    // children) outlive the splitter; level is the split file's level in the
    // tree, written into every part's record.
    BackupDataSplitter(Writer* writer, Header::Item* item, std::uint32_t level) noexcept
        : writer_(writer), item_(item), level_(level) {}
    // Closes the last part.
    ~BackupDataSplitter() override;

    // Clears the error, makes sure a part is open and puts the kind into the
    // byte sequence; a new sink over the splitter, null when it is bad.
    file_backup_stream* CreateChunk(char kind) override;

  private:
    friend class ChunkWriter;

    // The data chunk of the current part, opening the next part when none is
    // open; null with the error set.
    FileWriter* EnsureBlockWriter();
    // Appends bytes to the sequence, cutting them where a part is full.
    void WriteData(std::unique_ptr<raw_data> block);
    void WriteBytes(const void* data, unsigned size);
    void ClosePortion();
    // Moves the part stream's error into the splitter.
    void TakePartError();
    // The splitter's error for a sink (taken from the splitter).
    file_error TakeError() { return GetError(); }

    Writer* writer_;
    Header::Item* item_;
    std::uint32_t level_;
    std::unique_ptr<FileWriter> part_stream_;
    Header::Item* part_item_ = nullptr;
    std::uint32_t part_bytes_ = 0;
    std::uint32_t part_count_ = 0;
};

// The sink of one chunk of a split file: every block goes into the byte
// sequence behind its length.
class BackupDataSplitter::ChunkWriter final : public file_backup_stream {
  public:
    // counted: the chunk is file data, counted in the splitter's DataBytes.
    ChunkWriter(BackupDataSplitter& splitter, bool counted) noexcept
        : splitter_(splitter), counted_(counted) {}
    // Ends the chunk with two zero lengths when it and the splitter are good.
    ~ChunkWriter() override;

    // A block from the current part's data chunk.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override;
    // Empty blocks are dropped: a zero length would end the chunk early.
    void Write(std::unique_ptr<raw_data> block) override;

  private:
    void TakeSplitterError();

    BackupDataSplitter& splitter_;
    const bool counted_;
};

}  // namespace Archive
