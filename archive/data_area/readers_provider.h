// The source of a data area's unpacked bytes for its chunk readers
// (archive/data_area/chunk_reader.h, archive/data_area/reader_impl.h): one cursor over the
// unpacker (archive/data_area/unpacker.h). Every reader the provider makes moves the
// same cursor, so one of them is read at a time; the cursor always names the
// next byte handed out, in the stream that holds it.
#pragma once

#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/unpacker.h"
#include "archive/format/chunk_stream.h"
#include "archive/format/complex_offset.h"
#include "file/file_object.h"

namespace Archive {

class ReadersProvider : public file_object {
  public:
    // file (not owned) outlives the provider.
    explicit ReadersProvider(CachedFile* file, Codec codec = Codec::Best);

    void Seek(const ComplexOffset& position) noexcept { cursor_ = position; }
    ComplexOffset GetCursor() const noexcept { return cursor_; }
    // Streams inflated ahead (archive/data_area/unpacker.h, SetSupply).
    void SetSupply(StreamSupply* supply) noexcept { unpacker_.SetSupply(supply); }
    // A copy of the provider's error, which stays.
    file_error GetInternalError() const { return CurrentError(); }

    // At most count bytes from the cursor on, which moves past them; fewer at
    // the end of the data, and on a failure of the unpacker, whose error
    // moves here.
    void Read(void* buffer, unsigned count, unsigned& got);
    // Exactly count bytes: fewer on a good provider is FILE_EOF.
    void Read(void* buffer, unsigned count);

    // A reader of the chunks from position on; null when the provider is bad.
    std::unique_ptr<Reader> GetReader(const ComplexOffset& position);

  private:
    Unpacker unpacker_;
    ComplexOffset cursor_;
};

}  // namespace Archive
