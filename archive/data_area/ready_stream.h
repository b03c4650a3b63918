// Whole inflated streams of a data area (archive/format/format.h, data_stream),
// and what hands them to an unpacker (archive/data_area/unpacker.h) instead of
// letting it inflate them itself: the restore's read-ahead
// (archive/data_area/stream_prefetch.h) and the browsing readers' stream cache
// (archive/data_area/stream_cache.h).
//
// Every stream of a data area begins with an empty window, so any of them
// can be inflated on its own from its first byte. The writer cuts a stream
// soon after its small files reach about 128 KiB, but a large file's data
// goes on in the stream it began in: a stream longer than kMaxStreamBytes is
// never made whole here, and its reader inflates it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "archive/data_area/deflate_codec.h"

namespace Archive {

inline constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 20;

// A whole stream, inflated: its unpacked bytes and the length of its packed
// bytes (the next stream begins that far behind its start).
struct ReadyStream {
    std::int64_t stream = 0;
    std::int64_t packed = 0;
    std::unique_ptr<unsigned char[]> bytes;
    unsigned size = 0;
};

// Where an unpacker may take a stream from instead of inflating it.
class StreamSupply {
  public:
    virtual ~StreamSupply() = default;
    // The stream that begins at offset stream, or null: the caller inflates
    // it. The bytes handed out never change.
    virtual std::shared_ptr<const ReadyStream> Take(std::int64_t stream) = 0;
};

// The packed bytes from offset at on: a pointer to have (at least one) bytes,
// or null at the end of what may be read and on a failure.
using PackedBytes = std::function<const unsigned char*(std::int64_t at, unsigned& have)>;

// The stream that begins at offset, inflated whole by inflater (reset here)
// into unpacked (room for kMaxStreamBytes) and copied out; null when its
// packed bytes end or fail before it does, when it does not inflate, or when
// it holds more than kMaxStreamBytes.
std::shared_ptr<const ReadyStream> InflateWholeStream(Inflater& inflater, unsigned char* unpacked,
                                                      std::int64_t offset, const PackedBytes& read);

}  // namespace Archive
