// Reading the 2.x chunk stream (archive/format/format.h): every header of every
// version, and the item data of archives older than 3.0.
//
// Each chunk is one raw deflate stream followed by the CRC-32 of its unpacked
// bytes; nothing stores a length. The stream reader hands out one body reader
// per chunk; a body reader inflates straight from the read cache's windows in
// steps of at most old_stream::kInflateStep bytes and verifies the check value
// when it reaches the end of its deflate data. The inflater is the data area's
// (archive/data_area/deflate_codec.h), one per stream reader, started anew for each
// body: only one body reads at a time, and a chunk is often a few bytes. A
// chunk may be left at any point: the next NextChunk (or the body reader's
// destruction) decodes and verifies the rest, so the check value of every
// chunk the reader passes is verified, and a damaged chunk stops the stream
// with FILE_CORRUPTED.
//
// Errors are sticky. A body reader's error reaches the stream reader when the
// body is closed; NextChunk then answers null and the stream reader's
// GetError() tells why. The stream ending where a chunk id was expected is
// FILE_EOF: a header stream always ends with its own end chunk, so a reader
// never asks beyond it. A bounded stream ending exactly behind a check value
// just ends (null, no error).
#pragma once

#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/deflate_codec.h"
#include "archive/format/chunk_stream.h"
#include "archive/format/format.h"
#include "file/file.h"

namespace Archive {

class ReaderImpl2;

// The body of one chunk; reads only sequentially.
class FileReader2 final : public i_file {
  public:
    using i_file::Read;

    // inflater (the stream reader's, started anew) null: the body fails at
    // once.
    FileReader2(ReaderImpl2* source, Inflater* inflater);
    // Closes the body first when it is still open (through the stream reader).
    ~FileReader2() override;

    void Read(void* buffer, unsigned size, unsigned& got) override;
    // Ends the chunk: decodes and verifies the rest, and leaves the stream
    // reader at the next chunk's id. A body in error stays where it is.
    void Close();
    bool IsClosed() const noexcept { return closed_; }

  private:
    friend class ReaderImpl2;

    // One inflate step into the (empty) output window.
    void Overflow();
    // The next raw window from the stream reader.
    void RawDataOverflow();
    void ReadCheckSum();
    // The stream reader is gone: nothing more is read.
    void Detach() noexcept;

    ReaderImpl2* source_;
    Inflater* inflater_;
    std::uint32_t check_ = 0;
    std::uint64_t consumed_ = 0;
    file_off_t start_ = 0;
    const unsigned char* raw_next_ = nullptr;
    const unsigned char* raw_end_ = nullptr;
    unsigned out_next_ = 0;
    unsigned out_end_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    unsigned char out_[old_stream::kInflateStep];
};

class ReaderImpl2 final : public Reader, public file_object {
  public:
    // size 0: unbounded; else the stream ends at start + size.
    ReaderImpl2(CachedFile* file, file_off_t start, file_off_t size);
    // A body reader still alive is detached: it reads nothing more.
    ~ReaderImpl2() override;

    std::unique_ptr<i_file> NextChunk(char& id) override;
    // The reader's error, left in place.
    file_error Failure() const override { return CurrentError(); }
    bool RunsIntoHeader() const noexcept override { return true; }
    ComplexOffset GetPos() const override { return ComplexOffset(position_, 0); }
    // Only 2.x positions (unpacked offset 0). A chunk still being read is
    // ended first, as by NextChunk.
    void Seek(const ComplexOffset& position) override;
    // Forwarded to the cache; its error moves here.
    void IOCTL(ioctl_argument& request) override;

  private:
    friend class FileReader2;

    // The raw bytes cached at the position (count of them, 0 for none); the
    // position moves past them. Cut at a bounded stream's end.
    const unsigned char* WindowRead(unsigned& count);
    // Copies up to n bytes from the position on.
    void Read(void* buffer, unsigned n, unsigned& got);
    void SeekTo(file_off_t position) noexcept { position_ = position; }
    // Closes the current body; its error moves here.
    void CloseZStream(FileReader2* body);
    void TakeError(file_object& from) { SetError(from.GetError()); }

    FileReader2* current_ = nullptr;
    // Made for the first body, lent to each.
    std::unique_ptr<Inflater> inflater_;
    CachedFile* file_;
    file_off_t position_;
    file_off_t end_;
    bool bounded_;
};

// A reader of the 2.x chunk stream at start of file (not null); size 0 means
// unbounded, otherwise the stream ends at start + size.
std::unique_ptr<ReaderImpl2> OpenOldStream(CachedFile* file, file_off_t start, file_off_t size);

}  // namespace Archive
