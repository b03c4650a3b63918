// The per-file backup stream of a split file, read back out of its parts
// (archive/format/format.h, item data): the parts' data chunks are joined into the
// byte sequence, which is parsed back into the stream's chunks.
//
// Nothing in the sequence is trusted. A block's length is never allocated:
// its bytes are streamed from the parts as they are read, so a hostile length
// only makes the sequence end early. Every way in which the parts or the
// sequence are not what the writer makes is damage (FILE_CORRUPTED), in the
// reader and in the chunk being read: a part that is missing, out of order or
// without its data chunk, a sequence that ends inside a length or a block, a
// chunk without its closing zeros (the writer leaves them out after a
// failure, so the stream is not whole). The end of the sequence after a
// closed chunk is the end of the stream.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/chunk_stream.h"
#include "file/file_backup.h"

namespace Archive {

class SplitFileReader final : public file_backup_reader {
  public:
    // reader (not owned, outliving this) stands on the record of the first
    // part, the chunk after the split file's own record; parts is the number
    // of parts the item tree holds for the file.
    SplitFileReader(Reader& reader, std::uint32_t parts) noexcept
        : reader_(reader), parts_(parts) {}
    ~SplitFileReader() override;

    // The next chunk of the stream as a file owned by the caller, valid until
    // the next NextChunk or until the reader goes; what is left of the chunk
    // before is passed over. Null at the end of the stream (the reader stays
    // good) or on damage (in the reader's error).
    i_file* NextChunk(char& kind) override;

  private:
    class Chunk;

    // Bytes of the current chunk's blocks: up to size; fewer only at the
    // chunk's end or on damage.
    unsigned ReadChunk(void* buffer, unsigned size);
    // The next block's length into block_left_; false at the chunk's closing
    // zeros (the chunk is then over) or on damage.
    bool NextBlock();
    // Up to size bytes of the sequence; fewer only at its end or on damage.
    unsigned ReadSequence(void* buffer, unsigned size);
    // Moves to the next part's data chunk; false when there is no part left
    // or on damage.
    bool OpenNextPart();
    void Damage(Common::LineTag tag);
    const file_error& Failure() const noexcept { return CurrentError(); }

    Reader& reader_;
    const std::uint32_t parts_;
    std::uint32_t parts_opened_ = 0;
    std::unique_ptr<i_file> part_data_;
    bool in_chunk_ = false;
    std::uint32_t block_left_ = 0;
    std::uint64_t chunk_serial_ = 0;
};

}  // namespace Archive
