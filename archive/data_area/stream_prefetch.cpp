/*
 * Inflates whole streams ahead of a reader, run by run along a plan, on pool tasks that share
 * their state under mutex_. Each task picks a run, claims it through its making flag, inflates the
 * run's next stream with the lock let go, and queues the result in that run. Take hands the queued
 * streams out, moves the head of the plan forward as the reader advances, and inflates a stream
 * itself when no task has it in hand. Bytes taken or dropped make room again, so Take ends by
 * offering new tasks. Stop has to finish before the members go, and the destructor sees to that.
 */
#include "archive/data_area/stream_prefetch.h"

#include <algorithm>
#include <utility>

namespace Archive {

namespace {

bool Holds(const std::deque<std::shared_ptr<const ReadyStream>>& ready, std::int64_t stream) {
    return std::any_of(ready.begin(), ready.end(),
                       [stream](const auto& made) { return made->stream == stream; });
}

}  // namespace

StreamPrefetcher::StreamPrefetcher(SharedSource& source, std::vector<Run> plan, Codec codec)
    : StreamPrefetcher(source, std::move(plan), WorkPool::Shared(), codec) {}

StreamPrefetcher::StreamPrefetcher(SharedSource& source, std::vector<Run> plan, WorkPool& pool,
                                   Codec codec)
    : source_(source), codec_(codec), work_(pool, kThreads) {
    runs_.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // With runs at 100, 900 and 400, the first is limited to 900, while the second gets no
        // limit here, since 400 does not lie behind it.
        runs_[i].run = plan[i];
        runs_[i].next = plan[i].stream;
        // A run stops before the next run's first stream: that one is the
        // next run's to make.
        if (i + 1 < plan.size() && plan[i + 1].stream > plan[i].stream) {
            runs_[i].limit = plan[i + 1].stream;
        }
    }
    // Tasks may start before the constructor returns, so this comes after the whole plan is in
    // place.
    std::unique_lock<std::mutex> lock(mutex_);
    KickLocked(lock);
}

StreamPrefetcher::~StreamPrefetcher() { Stop(); }

void StreamPrefetcher::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        for (State& state : runs_) {
            state.ready.clear();
            state.ready_bytes = 0;
            state.next = -1;
        }
        // The total goes to zero together with the per-run sums, as ready_bytes_ is the sum of
        // them.
        ready_bytes_ = 0;
    }
    ready_.notify_all();
    // The tasks not started yet never run; the running ones see the stop
    // after their stream.
    const std::size_t withdrawn = work_.Withdraw();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A withdrawn task never reaches the decrement at the end of Work, so its share of tasks_
        // is given back here.
        tasks_ -= static_cast<unsigned>(withdrawn);
    }
    work_.Drain();
}

void StreamPrefetcher::Step::Run() {
    owner_.Work();
}

// Gives the index of a run to work on, or runs_.size() when there is none. Runs already started go
// before a new one, the earliest first, so that what the reader needs soonest is made first.
std::size_t StreamPrefetcher::PickLocked() const {
    if (stop_) {
        return runs_.size();
    }
    const std::size_t end = std::min(runs_.size(), head_ + kSearchRuns);
    for (std::size_t i = head_; i < std::min(next_, end); ++i) {
        const State& state = runs_[i];
        // The head run has a budget of its own, so streams queued for later runs cannot keep the
        // reader's current run from going on. The budget is tested before a stream is made, so the
        // sum can pass it by the streams then in the making.
        const bool room =
            i == head_ ? state.ready_bytes < kHeadBytes : ready_bytes_ < kMaxReadyBytes;
        if (state.started && !state.making && state.next >= 0 && room) {
            return i;
        }
    }
    // The head run may start even when the total is used up; otherwise later runs could hold all
    // the room while the reader waits for this one.
    if (next_ < end && (ready_bytes_ < kMaxReadyBytes || next_ == head_)) {
        return next_;
    }
    return runs_.size();
}

void StreamPrefetcher::KickLocked(std::unique_lock<std::mutex>& lock) {
    if (stop_ || tasks_ >= kThreads || PickLocked() == runs_.size()) {
        return;
    }
    // One task per run that may go on now, up to the cap; a task that finds
    // nothing left returns at once.
    const std::size_t end = std::min(runs_.size(), head_ + kSearchRuns);
    // This counts candidates without looking at their room. With next_ 2, end 5 and one idle
    // started run, work is 4; if only two more tasks are allowed, two are offered.
    std::size_t work = next_ < end ? end - next_ : 0;
    for (std::size_t i = head_; i < std::min(next_, end); ++i) {
        work += runs_[i].started && !runs_[i].making && runs_[i].next >= 0 ? 1 : 0;
    }
    const unsigned count =
        static_cast<unsigned>(std::min<std::size_t>(work, kThreads - tasks_));
    // Raised before the lock is let go, so that another caller cannot go past kThreads meanwhile.
    tasks_ += count;
    // Handed over unlocked: without a pool thread a task runs right here.
    lock.unlock();
    for (unsigned i = 0; i < count; ++i) {
        work_.Submit(&step_);
    }
    lock.lock();
}

// Lets the lock go while it allocates, so the caller must check again whatever it read before.
// Null when a part could not be had.
std::unique_ptr<StreamPrefetcher::Scratch> StreamPrefetcher::ScratchLocked(
    std::unique_lock<std::mutex>& lock) {
    if (!spare_.empty()) {
        std::unique_ptr<Scratch> scratch = std::move(spare_.back());
        spare_.pop_back();
        return scratch;
    }
    lock.unlock();
    auto scratch = std::make_unique<Scratch>();
    scratch->inflater = CreateInflater(codec_);
    scratch->packed.reset(new (std::nothrow) unsigned char[kReadBytes]);
    scratch->unpacked.reset(new (std::nothrow) unsigned char[kMaxStreamBytes]);
    lock.lock();
    if (scratch->inflater == nullptr || scratch->packed == nullptr ||
        scratch->unpacked == nullptr) {
        return nullptr;
    }
    return scratch;
}

void StreamPrefetcher::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::unique_ptr<Scratch> scratch;
    for (;;) {
        std::size_t index = PickLocked();
        if (index == runs_.size()) {
            break;
        }
        if (scratch == nullptr) {
            scratch = ScratchLocked(lock);
            if (scratch == nullptr) {
                break;  // the reader inflates what is not made
            }
            index = PickLocked();  // the lock was let go meanwhile
            if (index == runs_.size()) {
                break;
            }
        }
        State& state = runs_[index];
        if (!state.started) {
            state.started = true;
            // PickLocked returns a run not yet started only at next_, so this moves the mark by
            // one.
            next_ = index + 1;
        }
        state.making = true;
        static_cast<void>(MakeLocked(lock, index, *scratch, true));
    }
    if (scratch != nullptr) {
        spare_.push_back(std::move(scratch));
    }
    --tasks_;
}

// The caller has set making and holds the lock, which is let go while inflating. With keep the
// stream is queued in its run; without it, it goes only to the caller, even if the run was passed
// meanwhile.
std::shared_ptr<const ReadyStream> StreamPrefetcher::MakeLocked(
    std::unique_lock<std::mutex>& lock, std::size_t index, Scratch& scratch, bool keep) {
    State& state = runs_[index];
    const std::int64_t offset = state.next;
    lock.unlock();
    std::shared_ptr<const ReadyStream> stream = Inflate(scratch, offset);
    lock.lock();
    state.making = false;
    ready_.notify_all();
    if (stop_ || index < head_ || state.next != offset) {
        // Stopped or passed meanwhile: the run is dropped.
        return keep ? nullptr : stream;
    }
    if (stream == nullptr) {
        state.next = -1;  // the reader meets it itself
        return nullptr;
    }
    std::int64_t behind = 0;
    const bool follows = !__builtin_add_overflow(offset, stream->packed, &behind);
    state.made += stream->size;
    // A stream at 1000 with 300 packed bytes puts behind at 1300; a limit of 1300 ends the run
    // there. Likewise a need of 1500 is met after two streams of 1000 unpacked bytes.
    const bool more =
        follows && state.made < state.run.need && (state.limit < 0 || behind < state.limit);
    state.next = more ? behind : -1;
    if (keep) {
        state.ready_bytes += stream->size;
        ready_bytes_ += stream->size;
        state.ready.push_back(stream);
    }
    return stream;
}

std::shared_ptr<const ReadyStream> StreamPrefetcher::Inflate(Scratch& scratch,
                                                             std::int64_t offset) {
    return InflateWholeStream(*scratch.inflater, scratch.unpacked.get(), offset,
                              [&](std::int64_t at, unsigned& have) -> const unsigned char* {
                                  // Each read overwrites packed, so a piece is good only until the
                                  // next one is asked for.
                                  return source_.ReadAt(at, scratch.packed.get(), kReadBytes, have)
                                             ? scratch.packed.get()
                                             : nullptr;
                              });
}

// A task still inflating for a passed run finds its index below head_ and drops its stream.
void StreamPrefetcher::Pass(std::size_t index) {
    for (std::size_t i = head_; i < index; ++i) {
        State& state = runs_[i];
        ready_bytes_ -= state.ready_bytes;
        state.ready_bytes = 0;
        state.ready.clear();
        state.next = -1;
    }
    head_ = index;
    next_ = std::max(next_, index);
}

std::shared_ptr<const ReadyStream> StreamPrefetcher::Take(std::int64_t stream) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_ || stream < 0) {
        return nullptr;
    }
    const std::size_t end = std::min(runs_.size(), head_ + kSearchRuns);
    std::size_t index = head_;
    while (index < end && runs_[index].next != stream && !Holds(runs_[index].ready, stream)) {
        ++index;
    }
    // A stream outside the window leaves the head and the queued streams as they are.
    if (index == end) {
        return nullptr;
    }
    if (index != head_) {
        Pass(index);
    }
    State& state = runs_[index];
    // Only a stream a task inflates right now is waited for.
    ready_.wait(lock, [&] {
        return stop_ || !state.making || state.next != stream || Holds(state.ready, stream);
    });
    std::shared_ptr<const ReadyStream> found;
    // Streams queued before the wanted one are dropped: with 100, 200 and 300 queued, taking 200
    // discards 100 and leaves 300.
    while (!state.ready.empty() && found == nullptr) {
        std::shared_ptr<const ReadyStream> front = std::move(state.ready.front());
        state.ready.pop_front();
        state.ready_bytes -= front->size;
        ready_bytes_ -= front->size;
        if (front->stream == stream) {
            found = std::move(front);
        }
    }
    if (found == nullptr && !stop_ && state.next == stream && !state.making) {
        // No task has it in hand: made here rather than waited for, since
        // its task may be queued behind the very thread that asks.
        if (!state.started) {
            state.started = true;
            next_ = std::max(next_, index + 1);
        }
        state.making = true;
        std::unique_ptr<Scratch> scratch = ScratchLocked(lock);
        if (scratch == nullptr) {
            state.making = false;
            state.next = -1;  // the reader inflates the rest of the run
            ready_.notify_all();
        } else {
            found = MakeLocked(lock, index, *scratch, false);
            spare_.push_back(std::move(scratch));
        }
    }
    // Room was freed, or the reader moved on: the tasks go on.
    KickLocked(lock);
    return found;
}

}  // namespace Archive
