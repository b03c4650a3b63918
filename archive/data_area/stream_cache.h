// Whole streams kept for the readers that open the items of one archive one
// after the other (archive/item_data/item_readers.h: a file read out of a
// point in time, an item's attributes), and inflated ahead of them.
//
// Why: each of those readers has an unpacker of its own, which starts a
// stream at its first byte and inflates up to the item. The items of a tree
// of small files share their streams, so a walk that opens each of them (a
// selective restore through the lister, which also reads each item's
// attributes) would inflate a stream once per item in it and again for its
// attributes: for files of a few KiB in 1 MiB streams, hundreds of times over.
// The cache hands the same whole stream to every reader that starts it; the
// kStreams used last are kept.
//
// Ahead: the streams are inflated ahead of the walk on the process's work
// pool (archive/data_area/stream_prefetch.h), so that the walk writes one
// stream while the next ones are read and inflated. A walk that knows what
// it will read gives a plan (the streams its items begin in, in its order:
// several tasks inflate them at once); a stream of the plan taken out of
// order starts the plan again behind it. Without a plan, the walk is taken
// to read the streams in the order they were written: once a reader has
// started a stream, one run follows the data behind it, and a stream taken
// out of that order starts the run again behind that one.
//
// It never changes what a reader sees: it reads through the shared source
// (archive/data_area/shared_source.h), which reads only inside the volumes
// open now and takes its failures back, and a stream it cannot read or
// inflate whole is not served: the reader inflates it itself and meets the
// damage where it reads, as without the cache.
//
// Memory: kStreams streams of at most kMaxStreamBytes, one in the making,
// and the read-ahead's bound (StreamPrefetcher::kMaxReadyBytes and its
// tasks' streams). Take is called by one thread at a time (the readers').
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/ready_stream.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_prefetch.h"

namespace Archive {

class StreamCache final : public StreamSupply {
  public:
    static constexpr std::size_t kStreams = 8;
    // Streams that could not be had whole are not tried again: the last
    // kRefused of them are remembered.
    static constexpr std::size_t kRefused = 64;

    // source outlives the cache.
    explicit StreamCache(SharedSource& source, Codec codec = Codec::Best);
    ~StreamCache() override;
    StreamCache(const StreamCache&) = delete;
    StreamCache& operator=(const StreamCache&) = delete;

    // The kept stream, the read-ahead's, or the stream inflated now; null
    // when it cannot be had whole.
    std::shared_ptr<const ReadyStream> Take(std::int64_t stream) override;
    // The streams the walk reads next, in its order; replaces the read-ahead.
    void Plan(std::vector<StreamPrefetcher::Run> runs);

  private:
    std::shared_ptr<const ReadyStream> Make(std::int64_t stream);
    void Keep(const std::shared_ptr<const ReadyStream>& stream);
    // A stream was inflated here: the read-ahead starts again behind it.
    void Restart(const ReadyStream& made);

    SharedSource& source_;
    Codec codec_;
    std::mutex mutex_;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<unsigned char[]> packed_;    // StreamPrefetcher::kReadBytes
    std::unique_ptr<unsigned char[]> unpacked_;  // kMaxStreamBytes
    std::deque<std::shared_ptr<const ReadyStream>> kept_;  // the one used last first
    std::deque<std::int64_t> refused_;  // the one refused last first
    std::vector<StreamPrefetcher::Run> plan_;  // empty: follow the data
    std::unique_ptr<StreamPrefetcher> ahead_;
};

}  // namespace Archive
