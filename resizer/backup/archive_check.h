// The check of a whole partition-image archive: every stored chunk of every
// disk and partition image is read once and decompressed to the size its map
// promises, and the maps themselves are checked for consistency. Nothing is
// compared with anything else; damage shows through zlib's Adler-32, the
// Adler-32 of uncompressed chunks, map blocks and descriptors, and exact
// lengths (chunk MD5s are not verified).
//
// The file is read from its end toward its start, one volume at a time (the
// volume-bounds request), ascending within a volume, seeking only between
// chunks that do not follow each other. A chunk that two sequential maps share
// is read once, a random-access map used by two images is walked once, and a
// random-access chunk equal to its base image's is not read again. The
// caller's thread reads; decompression runs on the workers of a job queue
// (resizer/library/jobqueue.h) of at most 8 waiting jobs, each one chunk.
//
// Contract: CheckImages returns when the archive is sound and throws a
// resizer error otherwise: "Operation canceled by user" (checked before each
// image, each random-access chunk and each chunk read), "Image corrupted",
// "Unsupported image version" (an unknown tag in a map header), "Read error"
// with the file's error inside. Every size, index and block number taken from
// the file is bounded before use; walks are bounded by the file's block count.
// The reader's wrapper turns the outcome into its Common::Error.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/mutex.h"
#include "file/file.h"
#include "resizer/backup/image_list.h"

namespace resizer {

// What a check saw; for tests and tools.
struct CheckCounters {
    std::atomic<std::uint64_t> chunks_inflated{0};
    std::atomic<std::uint64_t> bytes_read{0};
};

struct CheckSource {
    ri_file* file = nullptr;           // the archive, positioned anywhere
    const ImageList* list = nullptr;   // its loaded image list
    std::uint32_t block_size = 0;      // the trailer's block size (0: none)
    std::uint64_t data_end = 0;        // where the image data ends (the list's offset)
    unsigned workers = 0;              // decompression threads; 0: one per processor, at most 8
    // Held around each access to the file (a seek with its read), so that
    // other users of the same file (a mounted partition) go on meanwhile.
    Mutex* file_lock = nullptr;
};

using CheckProgress = void (*)(unsigned done, unsigned total);

void CheckImages(const CheckSource& source, volatile bool* cancel, CheckProgress progress,
                 CheckCounters* counters = nullptr);

}  // namespace resizer
