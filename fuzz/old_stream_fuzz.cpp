// Fuzz target: the reader of the 2.x chunk stream over an archive file. The
// first input byte places the end of the first volume (in 64-byte units, 0 for
// a single volume); the rest is the archive file. The stream is walked from
// the start unbounded, reading every chunk whole, then bounded to half the
// file, leaving chunks after a few bytes, and once more after a seek back.
// The reader must never crash, read outside the file or run away with memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/data_area/cached_file.h"
#include "archive/stream2x/old_stream_reader.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

// Reads at most perChunk bytes of each chunk; the reader decodes the rest
// itself to find the next one.
void Walk(Archive::CachedFile& cache, file_off_t size, unsigned perChunk) {
    auto reader = Archive::OpenOldStream(&cache, 0, size);
    char id = 0;
    char buffer[4096];
    while (auto chunk = reader->NextChunk(id)) {
        unsigned got = 0;
        std::uint64_t taken = 0;
        do {
            chunk->Read(buffer, sizeof buffer, got);
            taken += got;
        } while (got != 0 && taken < perChunk);
    }
    reader->DiscardError();
    reader->Seek(Archive::ComplexOffset(0, 0));
    if (auto chunk = reader->NextChunk(id)) {
        unsigned got = 0;
        chunk->Read(buffer, 16, got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const file_off_t firstEnd = static_cast<file_off_t>(data[0]) * 64;
    // Bytes in memory as volumes: the first ends at firstEnd (0: one volume).
    archive_test::VolumeFile file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                                  {firstEnd}, firstEnd != 0);
    {
        Archive::CachedFile cache(&file);
        Walk(cache, 0, ~0u);
    }
    {
        Archive::CachedFile cache(&file);
        Walk(cache, static_cast<file_off_t>((size - 1) / 2), 8);
    }
    return 0;
}
