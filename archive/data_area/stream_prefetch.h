// Inflates the data area's streams ahead of their reader, on threads of
// their own. Every stream of a data area begins with an empty window, so any
// of them can be inflated from its first byte without the ones before; a
// restore knows from the item tree, before it reads anything, in which order
// it will need which streams. The prefetcher takes that order as a plan of
// runs (the first stream of some items' data and how many unpacked bytes
// they need from its start), reads the compressed bytes itself (so that a
// cold archive is read ahead too) and inflates each run's streams, following
// a run into the streams behind its first while it needs more, into a
// bounded set of ready streams. The reader's unpacker (archive/data_area/unpacker.h)
// takes a stream from it when it starts one and inflates by itself whatever
// the prefetcher does not have.
//
// Errors are never the prefetcher's to report: a stream it cannot read or
// inflate (damaged data, the end of the open volumes, more than
// kMaxStreamBytes unpacked) is simply not served, and the reader meets the
// damage itself, at the item that reads it, as without the prefetcher.
//
// Memory: ready streams wait up to kMaxReadyBytes in all; the run the reader
// is in may have kHeadBytes more, so that the reader never waits for room it
// would free itself. Each thread has one stream of at most kMaxStreamBytes in
// the making. A taken stream belongs to the reader until it lets it go.
//
// Take is called by one thread (the reader's); Stop, or the destructor, ends
// and joins the threads from that thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/shared_source.h"
#include "common/thread.h"

namespace Archive {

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
    // it. Each stream is handed out once.
    virtual std::shared_ptr<const ReadyStream> Take(std::int64_t stream) = 0;
};

class StreamPrefetcher final : public StreamSupply {
  public:
    static constexpr std::size_t kMaxReadyBytes = std::size_t{8} << 20;
    static constexpr std::size_t kHeadBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 20;
    static constexpr unsigned kThreads = 3;
    // The packed bytes are read in pieces of this size.
    static constexpr unsigned kReadBytes = 128u << 10;
    // How far ahead of the reader's run a stream asked for is looked for.
    static constexpr std::size_t kSearchRuns = 64;

    struct Run {
        std::int64_t stream = 0;
        // Unpacked bytes wanted from the stream's start; more than the stream
        // holds follows into the streams behind it.
        std::int64_t need = 0;
    };

    // source outlives the prefetcher; plan is in the reader's order.
    StreamPrefetcher(SharedSource& source, std::vector<Run> plan, Codec codec = Codec::Best);
    ~StreamPrefetcher() override;
    StreamPrefetcher(const StreamPrefetcher&) = delete;
    StreamPrefetcher& operator=(const StreamPrefetcher&) = delete;

    std::shared_ptr<const ReadyStream> Take(std::int64_t stream) override;
    // Ends the threads and drops what waits; Take then serves nothing.
    void Stop();

  private:
    struct State {
        Run run;
        std::int64_t limit = -1;  // no stream at or behind this one (-1: none)
        std::int64_t next = 0;    // the stream this run makes next; -1 when it is done
        bool started = false;
        std::deque<std::shared_ptr<const ReadyStream>> ready;
        std::size_t ready_bytes = 0;
    };

    static unsigned Main(void* self);
    void Work();
    // The stream at offset, inflated whole with inflater; null when it cannot be.
    struct Scratch {
        std::unique_ptr<Inflater> inflater;
        std::unique_ptr<unsigned char[]> packed;  // kReadBytes
        std::unique_ptr<unsigned char[]> unpacked;  // kMaxStreamBytes
    };
    std::shared_ptr<const ReadyStream> Inflate(Scratch& scratch, std::int64_t offset);
    // Drops the runs before index (the reader went past them). Under the lock.
    void Pass(std::size_t index);
    void Release(State& state, std::size_t bytes);

    SharedSource& source_;
    const Codec codec_;
    std::mutex mutex_;
    std::condition_variable work_;   // a run to start, room, or the end, for the threads
    std::condition_variable ready_;  // a stream made or a run done, for the reader
    std::vector<State> runs_;
    std::size_t head_ = 0;  // the run the reader is in
    std::size_t next_ = 0;  // the next run to start
    std::size_t ready_bytes_ = 0;
    bool stop_ = false;
    std::vector<std::unique_ptr<Common::Thread>> threads_;
};

}  // namespace Archive
