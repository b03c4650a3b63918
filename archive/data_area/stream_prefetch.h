// Inflates the data area's streams ahead of their reader, as tasks on the
// process's work pool (archive/data_area/work_pool.h). Every stream of a data
// area begins with an empty window, so any of them can be inflated from its
// first byte without the ones before; a restore knows from the item tree,
// before it reads anything, in which order it will need which streams. The
// prefetcher takes that order as a plan of runs (the first stream of some
// items' data and how many unpacked bytes they need from its start), reads
// the compressed bytes itself (so that a cold archive is read ahead too) and
// inflates each run's streams, following a run into the streams behind its
// first while it needs more, into a bounded set of ready streams. The
// reader's unpacker (archive/data_area/unpacker.h) takes a stream from it
// when it starts one and inflates by itself whatever the prefetcher does not
// have.
//
// A task makes streams while there is room and returns when there is none:
// it never holds a pool thread to wait. The reader's Take frees room and
// queues tasks again. Take waits only for a stream a task is inflating at
// that moment; the next stream of a run that no task has in hand (its task
// still queued behind other work, or none queued) the reader inflates right
// there, with the prefetcher's own scratch, and the run goes on behind it.
// So a reader that is itself a pool task (a big file's chunk read-ahead)
// never waits for a task queued behind it.
//
// Errors are never the prefetcher's to report: a stream it cannot read or
// inflate (damaged data, the end of the open volumes, more than
// kMaxStreamBytes unpacked) is simply not served, and the reader meets the
// damage itself, at the item that reads it, as without the prefetcher.
//
// Memory: ready streams wait up to kMaxReadyBytes in all; the run the reader
// is in may have kHeadBytes more, so that the reader never waits for room it
// would free itself. Each of at most kThreads tasks, and the reader, has one
// stream of at most kMaxStreamBytes in the making. A taken stream belongs to
// the reader until it lets it go.
//
// Take is called by one thread at a time (the reader's), which also calls
// Stop, or the destructor: that takes back the tasks not started yet and
// waits only for the running ones, so the reader may be a pool task too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/ready_stream.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/work_pool.h"

namespace Archive {

class StreamPrefetcher final : public StreamSupply {
  public:
    static constexpr std::size_t kMaxReadyBytes = std::size_t{8} << 20;
    static constexpr std::size_t kHeadBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxStreamBytes = Archive::kMaxStreamBytes;
    // At most this many of its tasks run at once.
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

    // source outlives the prefetcher; plan is in the reader's order; pool:
    // the process's by default.
    StreamPrefetcher(SharedSource& source, std::vector<Run> plan, Codec codec = Codec::Best);
    StreamPrefetcher(SharedSource& source, std::vector<Run> plan, WorkPool& pool,
                     Codec codec = Codec::Best);
    ~StreamPrefetcher() override;
    StreamPrefetcher(const StreamPrefetcher&) = delete;
    StreamPrefetcher& operator=(const StreamPrefetcher&) = delete;

    // Each stream is handed out once.
    std::shared_ptr<const ReadyStream> Take(std::int64_t stream) override;
    // Ends the work and drops what waits; Take then serves nothing.
    void Stop();

  private:
    struct State {
        Run run;
        std::int64_t limit = -1;  // no stream at or behind this one (-1: none)
        std::int64_t next = 0;    // the stream this run makes next; -1 when it is done
        std::int64_t made = 0;    // unpacked bytes made so far
        bool started = false;
        bool making = false;      // next is being inflated right now
        std::deque<std::shared_ptr<const ReadyStream>> ready;
        std::size_t ready_bytes = 0;
    };
    // What inflating one stream needs.
    struct Scratch {
        std::unique_ptr<Inflater> inflater;
        std::unique_ptr<unsigned char[]> packed;    // kReadBytes
        std::unique_ptr<unsigned char[]> unpacked;  // kMaxStreamBytes
    };
    class Step final : public WorkPool::Task {
      public:
        explicit Step(StreamPrefetcher& owner) : owner_(owner) {}
        void Run() override;

      private:
        StreamPrefetcher& owner_;
    };

    // A task's body: makes streams while some run may, then returns.
    void Work();
    // The run whose next stream may be made now: a started run with room,
    // nearest the reader first, else the next run to start; runs_.size()
    // when none. Under the lock.
    std::size_t PickLocked() const;
    // Queues as many tasks as there is work for, up to kThreads in all;
    // the lock is released while they are handed over.
    void KickLocked(std::unique_lock<std::mutex>& lock);
    // A spare scratch or a new one (made with the lock released); null when
    // it cannot be had.
    std::unique_ptr<Scratch> ScratchLocked(std::unique_lock<std::mutex>& lock);
    // Inflates the next stream of runs_[index], whose making the caller has
    // claimed, with the lock released meanwhile, and moves the run on. The
    // stream is kept among the ready ones (keep) or only returned; null when
    // it cannot be made.
    std::shared_ptr<const ReadyStream> MakeLocked(std::unique_lock<std::mutex>& lock,
                                                  std::size_t index, Scratch& scratch,
                                                  bool keep);
    // The stream at offset, inflated whole; null when it cannot be.
    std::shared_ptr<const ReadyStream> Inflate(Scratch& scratch, std::int64_t offset);
    // Drops the runs before index (the reader went past them). Under the lock.
    void Pass(std::size_t index);

    SharedSource& source_;
    const Codec codec_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a stream made or a run done, for the reader
    std::vector<State> runs_;
    std::size_t head_ = 0;  // the run the reader is in
    std::size_t next_ = 0;  // the next run to start
    std::size_t ready_bytes_ = 0;
    unsigned tasks_ = 0;    // queued or running
    bool stop_ = false;
    std::vector<std::unique_ptr<Scratch>> spare_;
    Step step_{*this};
    // Last: it waits for the tasks before the rest goes.
    WorkPool::Queue work_;
};

}  // namespace Archive
