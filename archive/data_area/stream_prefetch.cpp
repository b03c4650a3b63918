#include "archive/data_area/stream_prefetch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Archive {

namespace {

bool Holds(const std::deque<std::shared_ptr<const ReadyStream>>& ready, std::int64_t stream) {
    return std::any_of(ready.begin(), ready.end(),
                       [stream](const auto& made) { return made->stream == stream; });
}

}  // namespace

StreamPrefetcher::StreamPrefetcher(SharedSource& source, std::vector<Run> plan, Codec codec)
    : source_(source), codec_(codec) {
    runs_.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        runs_[i].run = plan[i];
        runs_[i].next = plan[i].stream;
        // A run stops before the next run's first stream: that one is the
        // next run's to make.
        if (i + 1 < plan.size() && plan[i + 1].stream > plan[i].stream) {
            runs_[i].limit = plan[i + 1].stream;
        }
    }
    if (runs_.empty()) {
        return;
    }
    for (unsigned i = 0; i < kThreads; ++i) {
        auto thread = std::make_unique<Common::Thread>(&StreamPrefetcher::Main, this);
        if (!thread->Started()) {
            break;
        }
        threads_.push_back(std::move(thread));
    }
    if (threads_.empty()) {
        runs_.clear();  // nothing would make them: the reader inflates all
    }
}

StreamPrefetcher::~StreamPrefetcher() { Stop(); }

void StreamPrefetcher::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        for (State& state : runs_) {
            state.ready.clear();
            state.next = -1;
        }
        ready_bytes_ = 0;
    }
    work_.notify_all();
    ready_.notify_all();
    threads_.clear();  // each joins its thread
}

unsigned StreamPrefetcher::Main(void* self) {
    static_cast<StreamPrefetcher*>(self)->Work();
    return 0;
}

void StreamPrefetcher::Work() {
    Scratch scratch;
    scratch.inflater = CreateInflater(codec_);
    scratch.packed.reset(new (std::nothrow) unsigned char[kReadBytes]);
    scratch.unpacked.reset(new (std::nothrow) unsigned char[kMaxStreamBytes]);
    const bool able =
        scratch.inflater != nullptr && scratch.packed != nullptr && scratch.unpacked != nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] {
            return stop_ || (next_ < runs_.size() && next_ < head_ + kSearchRuns &&
                             (ready_bytes_ < kMaxReadyBytes || next_ == head_));
        });
        if (stop_) {
            return;
        }
        const std::size_t index = next_++;
        State& state = runs_[index];
        state.started = true;
        std::int64_t offset = state.run.stream;
        std::int64_t made = 0;
        while (able) {
            lock.unlock();
            std::shared_ptr<const ReadyStream> stream = Inflate(scratch, offset);
            lock.lock();
            if (stop_) {
                return;
            }
            if (index < head_ || stream == nullptr) {
                break;  // passed, or the reader meets it itself
            }
            std::int64_t behind = 0;
            const bool follows = !__builtin_add_overflow(offset, stream->packed, &behind);
            made += stream->size;
            state.ready_bytes += stream->size;
            ready_bytes_ += stream->size;
            state.ready.push_back(std::move(stream));
            const bool more =
                follows && made < state.run.need && (state.limit < 0 || behind < state.limit);
            if (!more) {
                break;
            }
            state.next = offset = behind;
            ready_.notify_all();
            work_.wait(lock, [&] {
                return stop_ || index < head_ ||
                       (index == head_ ? state.ready_bytes < kHeadBytes
                                       : ready_bytes_ < kMaxReadyBytes);
            });
            if (stop_) {
                return;
            }
            if (index < head_) {
                break;
            }
        }
        state.next = -1;
        ready_.notify_all();
    }
}

std::shared_ptr<const ReadyStream> StreamPrefetcher::Inflate(Scratch& scratch,
                                                             std::int64_t offset) {
    if (!scratch.inflater->Reset()) {
        return nullptr;
    }
    std::int64_t at = offset;
    std::int64_t taken_total = 0;
    unsigned have = 0;
    unsigned used = 0;
    unsigned made = 0;
    for (;;) {
        if (used == have) {
            if (!source_.ReadAt(at, scratch.packed.get(), kReadBytes, have) || have == 0 ||
                __builtin_add_overflow(at, std::int64_t{have}, &at)) {
                return nullptr;
            }
            used = 0;
        }
        if (made == kMaxStreamBytes) {
            return nullptr;  // not a stream this data area's writer makes
        }
        unsigned taken = 0;
        unsigned produced = 0;
        const Inflater::Result result = scratch.inflater->Inflate(
            scratch.packed.get() + used, have - used, scratch.unpacked.get() + made,
            static_cast<unsigned>(kMaxStreamBytes) - made, taken, produced);
        if (result == Inflater::kError) {
            return nullptr;
        }
        used += taken;
        made += produced;
        taken_total += taken;
        if (result == Inflater::kEnd) {
            auto stream = std::make_shared<ReadyStream>();
            stream->stream = offset;
            stream->packed = taken_total - scratch.inflater->Unused();
            stream->size = made;
            stream->bytes.reset(new (std::nothrow) unsigned char[std::max(made, 1u)]);
            if (stream->bytes == nullptr || stream->packed <= 0) {
                return nullptr;
            }
            std::memcpy(stream->bytes.get(), scratch.unpacked.get(), made);
            return stream;
        }
        if (taken == 0 && produced == 0 && used != have) {
            return nullptr;  // the inflater cannot go on
        }
    }
}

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
    work_.notify_all();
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
    if (index == end) {
        return nullptr;
    }
    if (index != head_) {
        Pass(index);
    }
    State& state = runs_[index];
    ready_.wait(lock, [&] { return stop_ || state.next != stream || Holds(state.ready, stream); });
    while (!state.ready.empty()) {
        std::shared_ptr<const ReadyStream> front = std::move(state.ready.front());
        state.ready.pop_front();
        state.ready_bytes -= front->size;
        ready_bytes_ -= front->size;
        work_.notify_all();
        if (front->stream == stream) {
            return front;
        }
    }
    return nullptr;
}

}  // namespace Archive
