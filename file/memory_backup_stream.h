// A per-file backup stream held in memory: a writer that keeps each chunk's
// bytes, and a reader that hands them out again. For small items, for tests,
// and for handing an item from BackupFile to RestoreFile in one process.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "file/file_backup.h"

struct memory_backup_chunk {
    char kind = 0;
    std::string bytes;
};

using memory_backup_chunks = std::vector<memory_backup_chunk>;

// Collects the chunks written into it. One chunk sink at a time: CreateChunk
// refuses (FILE_WRITE_ERROR) while the previous sink is alive. Sinks must be
// deleted before the writer.
class memory_backup_writer : public file_backup_writer {
  public:
    memory_backup_writer() = default;
    // At most limit bytes of chunk data: a block beyond it turns its sink bad
    // (FILE_OUT_OF_MEMORY) and Overflowed() true.
    explicit memory_backup_writer(std::size_t limit) noexcept : limit_(limit) {}
    ~memory_backup_writer() override;

    file_backup_stream* CreateChunk(char kind) override;

    const memory_backup_chunks& Chunks() const noexcept { return chunks_; }
    // Hands the chunks over and starts empty.
    memory_backup_chunks TakeChunks() noexcept;
    bool Overflowed() const noexcept { return overflowed_; }

  private:
    class sink;

    memory_backup_chunks chunks_;
    bool chunk_open_ = false;
    std::size_t limit_ = static_cast<std::size_t>(-1);
    std::size_t bytes_ = 0;
    bool overflowed_ = false;
};

// Hands out the chunks in order. Each chunk is a random-access file that also
// answers the GRIF request with itself, so stored-item readers get their view
// without a copy. Chunks share the bytes and may outlive the reader.
class memory_backup_reader : public file_backup_reader {
  public:
    explicit memory_backup_reader(memory_backup_chunks chunks);

    i_file* NextChunk(char& kind) override;

    // Starts again at the first chunk.
    void Rewind() noexcept { next_ = 0; }
    // The chunks back for another use (their strings keep their room), once
    // no chunk file of this reader is left (the reader is empty then); none
    // while one is.
    memory_backup_chunks TakeChunks() noexcept;

  private:
    std::shared_ptr<const memory_backup_chunks> chunks_;
    std::size_t next_ = 0;
};
