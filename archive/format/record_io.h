// Field-by-field reading and writing of the archive's packed little-endian
// records (archive/format/format.h).
//
// RecordWriter collects a record's bytes and hands them to a chunk sink in as
// few blocks as it can (at most one large budget block each), so that a
// record is not one block per field. The sink keeps the first failure in its
// sticky error; Flush reports whether the sink is still good.
//
// RecordReader reads fields with the file's exact reads: a chunk that ends
// early records FILE_EOF in the chunk, and every later field reads as 0. A
// stored count above the reader limits (archive/format/format.h) is refused without
// reading or allocating anything: the reader is then damaged, the chunk stays
// as it was. Strings and blobs are read in bounded pieces, so memory grows only
// with the bytes that actually arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/file.h"
#include "file/file_backup.h"

namespace Archive {

class RecordWriter {
  public:
    explicit RecordWriter(file_backup_stream& sink) noexcept : sink_(sink) {}
    // Flushes what is left.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void U8(std::uint8_t value) { buffer_.push_back(static_cast<char>(value)); }
    void U32(std::uint32_t value);
    void U64(std::uint64_t value);
    void I64(std::int64_t value) { U64(static_cast<std::uint64_t>(value)); }
    void Bytes(const void* data, std::size_t size);
    // u32 count of units, then the units little-endian.
    void String(const std::u16string& text);
    // u32 count of bytes, then the bytes.
    void AnsiString(const std::string& text);

    // Hands the collected bytes to the sink when at least a block's worth is
    // waiting; used between the items of a large tree.
    void FlushIfFull();
    // Hands every collected byte to the sink; true while the sink is good.
    bool Flush();

  private:
    file_backup_stream& sink_;
    std::string buffer_;
};

class RecordReader {
  public:
    explicit RecordReader(i_file& file) noexcept : file_(file) {}
    // Reads the file ahead in blocks of kReadAheadBytes and serves the fields
    // from them, instead of one read of the file per field. Only for a file
    // that nothing else reads while the reader lives and whose bytes behind
    // the last record are not wanted by anyone (a chunk read to its end, as
    // the item tree's). At the file's end it behaves as the exact reads do.
    struct ReadAhead {};
    static constexpr unsigned kReadAheadBytes = 64 * 1024;
    RecordReader(i_file& file, ReadAhead);

    // Nothing failed: the file is good and no stored size was refused.
    bool Good() const { return !damaged_ && file_.Good(); }
    // A stored size was refused (above the limits, or a value the format
    // does not allow).
    bool Damaged() const noexcept { return damaged_; }
    void MarkDamaged() noexcept { damaged_ = true; }
    i_file& File() noexcept { return file_; }

    std::uint8_t U8();
    std::uint32_t U32();
    std::uint64_t U64();
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    // Reads count bytes exactly into data; false when they did not all come.
    bool Bytes(void* data, std::size_t count);
    // The stored string replaces text only when it was read whole; a count of
    // zero leaves text as it was. False when the string did not come whole.
    bool String(std::u16string& text);
    bool AnsiString(std::string& text);
    // Reads size bytes (size at most limit, else damaged) into blob.
    bool Blob(std::uint32_t size, std::uint32_t limit, std::vector<char>& blob);

  private:
    // Serves count bytes from the read-ahead block, refilling it once when
    // it is empty; what it could not serve is left in data/count.
    void FromAhead(unsigned char*& data, std::size_t& count);

    i_file& file_;
    bool damaged_ = false;
    std::unique_ptr<unsigned char[]> ahead_;  // null: exact reads only
    unsigned ahead_next_ = 0;
    unsigned ahead_end_ = 0;
};

}  // namespace Archive
