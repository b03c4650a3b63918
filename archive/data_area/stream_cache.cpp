#include "archive/data_area/stream_cache.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace Archive {

StreamCache::StreamCache(SharedSource& source, Codec codec) : source_(source), codec_(codec) {}

// The read-ahead's tasks end before the source can go.
StreamCache::~StreamCache() = default;

std::shared_ptr<const ReadyStream> StreamCache::Take(std::int64_t stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream < 0) {
        return nullptr;
    }
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if ((*it)->stream == stream) {
            std::shared_ptr<const ReadyStream> found = *it;
            kept_.erase(it);
            kept_.push_front(found);
            return found;
        }
    }
    if (std::find(refused_.begin(), refused_.end(), stream) != refused_.end()) {
        return nullptr;
    }
    std::shared_ptr<const ReadyStream> found = ahead_ != nullptr ? ahead_->Take(stream) : nullptr;
    if (found != nullptr) {
        Keep(found);
        return found;
    }
    found = Make(stream);
    if (found == nullptr) {
        // Mostly a stream longer than kMaxStreamBytes (a large file's): its
        // readers inflate it themselves, each only as far as its item.
        refused_.push_front(stream);
        if (refused_.size() > kRefused) {
            refused_.pop_back();
        }
        return nullptr;
    }
    Keep(found);
    Restart(*found);
    return found;
}

void StreamCache::Plan(std::vector<StreamPrefetcher::Run> runs) {
    std::lock_guard<std::mutex> lock(mutex_);
    ahead_.reset();
    plan_ = std::move(runs);
    if (!plan_.empty()) {
        ahead_ = std::make_unique<StreamPrefetcher>(source_, plan_, codec_);
    }
}

void StreamCache::Restart(const ReadyStream& made) {
    if (!plan_.empty()) {
        // Behind the stream's run in the plan; a stream the plan does not
        // begin a run with (one its runs follow into) leaves it as it is.
        const auto run = std::find_if(plan_.begin(), plan_.end(),
                                      [&](const StreamPrefetcher::Run& r) { return r.stream == made.stream; });
        if (run != plan_.end()) {
            ahead_.reset();
            std::vector<StreamPrefetcher::Run> rest(run + 1, plan_.end());
            if (!rest.empty()) {
                ahead_ = std::make_unique<StreamPrefetcher>(source_, std::move(rest), codec_);
            }
        }
        return;
    }
    // One run from behind this stream on, following the data as far as the
    // read-ahead's room lets it.
    ahead_.reset();
    std::int64_t behind = 0;
    if (!__builtin_add_overflow(made.stream, made.packed, &behind)) {
        ahead_ = std::make_unique<StreamPrefetcher>(
            source_, std::vector<StreamPrefetcher::Run>{{behind, std::numeric_limits<std::int64_t>::max()}},
            codec_);
    }
}

void StreamCache::Keep(const std::shared_ptr<const ReadyStream>& stream) {
    kept_.push_front(stream);
    if (kept_.size() > kStreams) {
        kept_.pop_back();
    }
}

std::shared_ptr<const ReadyStream> StreamCache::Make(std::int64_t stream) {
    if (inflater_ == nullptr) {
        inflater_ = CreateInflater(codec_);
        packed_.reset(new (std::nothrow) unsigned char[StreamPrefetcher::kReadBytes]);
        unpacked_.reset(new (std::nothrow) unsigned char[kMaxStreamBytes]);
    }
    if (inflater_ == nullptr || packed_ == nullptr || unpacked_ == nullptr) {
        return nullptr;
    }
    return InflateWholeStream(*inflater_, unpacked_.get(), stream,
                              [&](std::int64_t at, unsigned& have) -> const unsigned char* {
                                  return source_.ReadAt(at, packed_.get(), StreamPrefetcher::kReadBytes, have)
                                             ? packed_.get()
                                             : nullptr;
                              });
}

}  // namespace Archive
