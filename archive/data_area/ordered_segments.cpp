/*
 * Deflates the pieces of one stream in parallel and gives their outputs back in order. Add appends
 * a segment to the deque and submits the same object to the pool, where Run fills the segment's
 * own vector and sets its event. TakeOldest waits for the front segment only, so a later one that
 * finishes first stays queued. The deque has no lock, so the calls that touch it must not overlap.
 */
#include "archive/data_area/ordered_segments.h"

#include <algorithm>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/packer_pool.h"
#include "archive/format/format.h"
#include "common/assert.h"
#include "common/event.h"

namespace Archive {

namespace {

// Deflate output into a growing vector.
class VectorOutput final : public DeflateOutput {
  public:
    explicit VectorOutput(std::vector<unsigned char>& bytes, std::size_t expected)
        : bytes_(bytes) {
        // Never starts empty, or the doubling in Space would stay at zero. An input of 64000 bytes
        // asks for 65064; an empty one asks for 64 and gets 4096.
        bytes_.resize(std::max<std::size_t>(expected, kMinRoom));
    }
    // Cuts the vector to the bytes committed; Run ends the sink's scope before it sets done, so
    // the taker sees the final size.
    ~VectorOutput() override { bytes_.resize(used_); }

    bool Space(unsigned char*& at, unsigned& room) override {
        if (used_ == bytes_.size()) {
            bytes_.resize(bytes_.size() * 2);
        }
        at = bytes_.data() + used_;
        room = static_cast<unsigned>(std::min<std::size_t>(bytes_.size() - used_, kMaxRoom));
        return true;
    }
    void Commit(unsigned written) override { used_ += written; }

  private:
    static constexpr std::size_t kMinRoom = 4096;
    static constexpr std::size_t kMaxRoom = 1u << 30;
    std::vector<unsigned char>& bytes_;
    std::size_t used_ = 0;
};

}  // namespace

struct OrderedSegments::Segment final : PackerPool::Job {
    std::vector<unsigned char> input;
    std::vector<unsigned char> history;
    bool end = false;
    std::vector<unsigned char> output;
    bool ok = false;
    // TakeOldest waits on it again after OldestReady may have, so a successful wait must leave it
    // set.
    Event done{true, false};

    void Run(SegmentDeflater* deflater) override {
        bool deflated = false;
        if (deflater != nullptr &&
            deflater->Begin(history.data(), static_cast<unsigned>(history.size()))) {
            // A little more than the input: incompressible bytes grow by
            // their stored blocks' headers.
            VectorOutput sink(output, input.size() + input.size() / 64 + 64);
            deflated = deflater->Deflate(input.data(), static_cast<unsigned>(input.size()), true,
                                         end, sink);
        }
        ok = deflated;
        // Frees the input now, since a finished segment may wait long behind an older one; clear()
        // would keep the memory.
        std::vector<unsigned char>().swap(input);
        // Must stay last: once done is set, TakeOldest may destroy this segment.
        done.Set();
    }
};

OrderedSegments::OrderedSegments(unsigned level, unsigned threads, Codec codec)
    : pool_(std::make_unique<PackerPool>(threads, level, codec)) {}

OrderedSegments::~OrderedSegments() = default;

void OrderedSegments::Add(std::vector<unsigned char> input, const unsigned char* history,
                          std::size_t historySize, bool end) {
    QVA_ASSERT(historySize <= data_stream::kHistorySize);
    auto segment = std::make_unique<Segment>();
    segment->input = std::move(input);
    segment->history.assign(history, history + historySize);
    segment->end = end;
    Segment* job = segment.get();
    // Owned by the deque before the pool sees it; Submit may even run the job before it returns.
    segments_.push_back(std::move(segment));
    pool_->Submit(job);
}

bool OrderedSegments::OldestReady() {
    return !segments_.empty() && segments_.front()->done.Wait(0);
}

bool OrderedSegments::TakeOldest(std::vector<unsigned char>& output) {
    QVA_ASSERT(!segments_.empty());
    Segment& oldest = *segments_.front();
    oldest.done.Wait();
    const bool ok = oldest.ok;
    // Whatever a failed deflate had written is dropped.
    output = ok ? std::move(oldest.output) : std::vector<unsigned char>();
    segments_.pop_front();
    return ok;
}

}  // namespace Archive
