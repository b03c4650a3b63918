/*
 * Inflates one stream from its first byte to its end into the caller's buffer, then copies the
 * result into a shared block of its exact size. Packed bytes are fetched through a callback, a
 * piece at a time, whenever the last piece is used up. Each failure gives null and no partial
 * stream.
 */
#include "archive/data_area/ready_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Archive {

std::shared_ptr<const ReadyStream> InflateWholeStream(Inflater& inflater, unsigned char* unpacked,
                                                      std::int64_t offset, const PackedBytes& read) {
    if (!inflater.Reset()) {
        return nullptr;
    }
    std::int64_t at = offset;
    std::int64_t taken_total = 0;
    const unsigned char* packed = nullptr;
    unsigned have = 0;
    unsigned used = 0;
    unsigned made = 0;
    for (;;) {
        if (used == have) {
            packed = read(at, have);
            // Also moves at behind this piece, where the next fetch begins; an offset that would
            // overflow ends the attempt.
            if (packed == nullptr || have == 0 || __builtin_add_overflow(at, std::int64_t{have}, &at)) {
                return nullptr;
            }
            used = 0;
        }
        // Checked before each call, so Inflate is always given room for at least one byte.
        if (made == kMaxStreamBytes) {
            return nullptr;  // too long to be made whole
        }
        unsigned taken = 0;
        unsigned produced = 0;
        const Inflater::Result result = inflater.Inflate(packed + used, have - used, unpacked + made,
                                                         static_cast<unsigned>(kMaxStreamBytes) - made,
                                                         taken, produced);
        if (result == Inflater::kError) {
            return nullptr;
        }
        used += taken;
        made += produced;
        taken_total += taken;
        if (result == Inflater::kEnd) {
            auto stream = std::make_shared<ReadyStream>();
            stream->stream = offset;
            // Bytes the inflater took but did not need belong to what follows: 5000 taken with 3
            // unused makes 4997, and the next stream begins at offset + 4997.
            stream->packed = taken_total - inflater.Unused();
            stream->size = made;
            // An empty stream gets one byte of room, while its size stays 0.
            stream->bytes.reset(new (std::nothrow) unsigned char[std::max(made, 1u)]);
            if (stream->bytes == nullptr || stream->packed <= 0) {
                return nullptr;
            }
            std::memcpy(stream->bytes.get(), unpacked, made);
            return stream;
        }
        // No progress is normal when the piece is used up, as more input follows; with input left,
        // the same call would repeat for ever.
        if (taken == 0 && produced == 0 && used != have) {
            return nullptr;  // the inflater cannot go on
        }
    }
}

}  // namespace Archive
