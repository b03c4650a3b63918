// The reader of a data area from a stored position on (archive/format/format.h,
// data_stream): one chunk after the other, through the readers provider
// (archive/data_area/readers_provider.h), until the end-of-data chunk.
//
// NextChunk first reads and drops what is left of the previous chunk, then
// reads the next chunk's flags byte and id. It answers null at the
// end-of-data chunk (which must hold its one byte 0), and a file that carries
// the error (DummyFile) when the data fails or a chunk does not begin where
// one should (a flags byte without CHUNK_FIRST_BUFFER, or with a bit no
// block carries). The file it hands
// out reads through the chunk reader this reader owns: it is usable until the
// next NextChunk or until the reader goes.
#pragma once

#include <memory>

#include "archive/data_area/chunk_reader.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/chunk_stream.h"

namespace Archive {

class ReaderImpl final : public Reader {
  public:
    // Seeks the provider (not owned) to position.
    ReaderImpl(ReadersProvider* provider, const ComplexOffset& position);

    std::unique_ptr<i_file> NextChunk(char& id) override;
    ComplexOffset GetPos() const override { return provider_->GetCursor(); }
    void Seek(const ComplexOffset& position) override { provider_->Seek(position); }

  private:
    ReadersProvider* provider_;
    std::unique_ptr<ChunkReader> current_;
};

}  // namespace Archive
