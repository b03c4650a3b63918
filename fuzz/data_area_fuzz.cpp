// Fuzz target: the read path of the current data area. The first input byte
// chooses the inflater (bit 0), the size of the reads (bits 1-4) and a start
// offset for a second walk (bits 5-7); the rest is the archive file, whose
// data area begins at offset 0. The chunks are walked from the start to the
// end-of-data chunk, each read whole, some of them also after seeks back and
// forward, then walked again from a position inside the unpacked bytes. Then
// both walks again as a browsing walk reads: through a shared source, the
// streams taken whole from a stream cache that inflates them ahead on the
// work pool (with a plan of one run from the start when bit 5 is set), and
// the first walk once more through a view with a block of its own, as a big
// file's restore reads. The readers must never crash, read outside the file
// or run away with memory. Last, the chunks of the first walk are written
// into a new data area twice, block by block through chunk writers and whole
// (Writer::WriteChunk), in blocks whose lengths the input gives: both areas
// must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "archive/data_area/async_writer.h"
#include "archive/data_area/cached_file.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_cache.h"
#include "archive/item_data/readers_factory.h"
#include "tests/file/memory_file.h"

namespace {

struct Chunk {
    char id = 0;
    std::string bytes;
};

// The chunks of a walk, within a bound on their count and bytes.
struct Kept {
    static constexpr std::size_t kMaxChunks = 4096;
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
    std::vector<Chunk> chunks;
    std::size_t bytes = 0;
};

// Every chunk from position on; chunks are not many, as each takes at least
// its two header bytes. kept (may be null) receives them, within its bounds.
void Walk(Archive::ReadersFactory& factory, const Archive::ComplexOffset& position, unsigned piece,
          Kept* kept = nullptr) {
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
        Chunk* into = nullptr;
        if (kept != nullptr && kept->chunks.size() < Kept::kMaxChunks) {
            into = &kept->chunks.emplace_back(Chunk{id, {}});
        }
        do {
            chunk->Read(buffer.data(), piece, got);
            total += got;
            if (into != nullptr && kept->bytes + got <= Kept::kMaxBytes) {
                into->bytes.append(buffer.data(), got);
                kept->bytes += got;
            }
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

// The chunks written into a new data area at level 1, whole when whole is
// set; each chunk cut into blocks whose lengths come from cuts (0 included).
std::string WriteBack(const Kept& kept, std::span<const std::uint8_t> cuts, Archive::Codec codec,
                      bool whole) {
    file_test::memory_file out;
    Archive::AsyncStreamOptions options;
    options.codec = codec;
    options.processors = 2;
    auto writer = Archive::CreateAsyncStream(&out, 1, options);
    std::unique_ptr<Archive::FileWriter> open;
    std::size_t cut = 0;
    std::vector<unsigned> blocks;
    for (const Chunk& c : kept.chunks) {
        blocks.clear();
        // An empty block now and then, never two in a row, so that the
        // chunk's end comes.
        bool lastEmpty = false;
        std::size_t at = 0;
        do {
            const std::uint8_t step = cuts.empty() ? 1 : cuts[cut++ % cuts.size()];
            const bool empty = step % 16 == 0 && !lastEmpty;
            const auto length = static_cast<unsigned>(
                empty ? 0 : std::min<std::size_t>(c.bytes.size() - at, 1 + step * 97u));
            blocks.push_back(length);
            at += length;
            lastEmpty = length == 0;
        } while (at < c.bytes.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        if (whole) {
            open.reset();
            if (writer->WriteChunk(c.id, nullptr, bytes, blocks).Code() != 0) {
                std::abort();  // memory output: nothing may fail
            }
            continue;
        }
        if (writer->CreateChunk(open, c.id, nullptr).Code() != 0) {
            std::abort();
        }
        for (const unsigned length : blocks) {
            open->Write(open->CreateRawDataCopy(bytes, length));
            bytes += length;
        }
    }
    open.reset();
    if (writer->Flush().Code() != 0) {
        std::abort();
    }
    writer.reset();
    return out.Bytes();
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
    Kept kept;
    {
        file_test::memory_file file(bytes);
        Archive::CachedFile cache(&file);
        Archive::NewReadersFactory factory(cache, codec);
        Walk(factory, Archive::ComplexOffset(0, 0), piece, &kept);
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
    {
        Archive::SharedSource::View own(shared, Archive::SharedSource::Blocks::kOwn);
        Archive::CachedFile ownCache(&own);
        Archive::NewReadersFactory ownFactory(ownCache, codec);
        Walk(ownFactory, Archive::ComplexOffset(0, 0), piece);
    }

    const std::span<const std::uint8_t> cuts(data + 1, std::min<std::size_t>(size - 1, 64));
    if (WriteBack(kept, cuts, codec, false) != WriteBack(kept, cuts, codec, true)) {
        std::abort();  // a whole chunk stored other bytes than its blocks would
    }
    return 0;
}
