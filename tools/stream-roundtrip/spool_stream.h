// A per-file backup stream kept in a scratch file, so that an item of any size
// passes from BackupFile to RestoreFile without being held in memory. Each
// chunk is stored as its kind (1 byte), its length (u64, little-endian) and its
// bytes; blocks of zeros are left as holes, so sparse items stay sparse here
// too. The file is used for one item at a time: Reset() starts the next.
#pragma once

#include <cstdint>

#include "file/file.h"
#include "file/file_backup.h"

class spool_writer : public file_backup_writer {
  public:
    // file must be open for reading and writing; it is not owned.
    explicit spool_writer(rio_file* file) noexcept : file_(file) {}
    ~spool_writer() override;

    // One sink at a time (FILE_WRITE_ERROR while the previous one is alive).
    file_backup_stream* CreateChunk(char kind) override;

    // Empties the file for the next item.
    void Reset();
    // Where the stream ends in the file, and the bytes of its chunks.
    std::uint64_t End() const noexcept { return end_; }
    std::uint64_t StreamBytes() const noexcept { return stream_bytes_; }

  private:
    class sink;

    // Called by the sink when its chunk ends: writes the chunk's length.
    void CloseChunk(std::uint64_t length, std::uint64_t hole);

    rio_file* file_;
    std::uint64_t end_ = 0;
    std::uint64_t stream_bytes_ = 0;
    std::uint64_t chunk_start_ = 0;
    bool chunk_open_ = false;
};

class spool_reader : public file_backup_reader {
  public:
    // Reads the chunks in [0, end) of file, which is not owned.
    spool_reader(rio_file* file, std::uint64_t end) noexcept : file_(file), end_(end) {}

    i_file* NextChunk(char& kind) override;

  private:
    rio_file* file_;
    std::uint64_t end_;
    std::uint64_t next_ = 0;
};
