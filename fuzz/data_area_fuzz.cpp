// Fuzz target: the read path of the current data area. The first input byte
// chooses the inflater (bit 0), the size of the reads (bits 1-4) and a start
// offset for a second walk (bits 5-7); the rest is the archive file, whose
// data area begins at offset 0. The chunks are walked from the start to the
// end-of-data chunk, each read whole, some of them also after seeks back and
// forward, then walked again from a position inside the unpacked bytes. Then
// both walks again as a browsing walk reads: through a shared source, the
// streams taken whole from a stream cache that inflates them ahead on the
// work pool (with a plan of one run from the start when bit 5 is set). The
// readers must never crash, read outside the file or run away with memory.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_cache.h"
#include "archive/item_data/readers_factory.h"
#include "tests/file/memory_file.h"

namespace {

// Every chunk from position on; chunks are not many, as each takes at least
// its two header bytes.
void Walk(Archive::ReadersFactory& factory, const Archive::ComplexOffset& position,
          unsigned piece) {
    auto reader = factory.GetReader(position, 0);
    if (reader == nullptr) {
        return;
    }
    std::vector<char> buffer(piece);
    char id = 0;
    for (unsigned count = 0; auto chunk = reader->NextChunk(id); ++count) {
        if (chunk->Bad()) {
            return;
        }
        unsigned got = 0;
        file_off_t total = 0;
        do {
            chunk->Read(buffer.data(), piece, got);
            total += got;
        } while (got != 0);
        if (count % 3 == 0) {
            // NextChunk hands out chunk readers, which offer positioning.
            auto& view = static_cast<ri_file&>(*chunk);
            view.Seek(total / 2);
            view.Read(buffer.data(), piece, got);
            view.Rewind();
            view.SeekRel(total / 3);
            view.Read(buffer.data(), piece, got);
        }
        chunk->DiscardError();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto codec = (data[0] & 1) != 0 ? Archive::Codec::Zlib : Archive::Codec::Best;
    const unsigned piece = 1u << ((data[0] >> 1) & 0x0F);
    const std::int64_t start = data[0] >> 5;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        file_test::memory_file file(bytes);
        Archive::CachedFile cache(&file);
        Archive::NewReadersFactory factory(cache, codec);
        Walk(factory, Archive::ComplexOffset(0, 0), piece);
        factory.DiscardError();
        Walk(factory, Archive::ComplexOffset(0, start), piece);
    }
    file_test::memory_file file(bytes);
    Archive::SharedSource shared(&file);
    Archive::StreamCache streams(shared, codec);
    if ((start & 1) != 0) {
        streams.Plan({Archive::StreamPrefetcher::Run{0, std::numeric_limits<std::int64_t>::max()}});
    }
    Archive::SharedSource::View view(shared);
    Archive::CachedFile cache(&view);
    Archive::NewReadersFactory factory(cache, codec);
    factory.SetSupply(&streams);
    Walk(factory, Archive::ComplexOffset(0, 0), piece);
    factory.DiscardError();
    Walk(factory, Archive::ComplexOffset(0, start), piece);
    return 0;
}
