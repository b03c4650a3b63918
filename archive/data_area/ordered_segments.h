// One long deflate stream made on several threads, its pieces handed back in
// stream order.
//
// A chunk of the 2.x stream is one raw deflate stream, and the largest of a
// header (the item tree: about 100 bytes an item) would otherwise be deflated
// on one thread after the whole data area is written, while every other core
// waits. Here the stream is cut into segments; each is deflated on a thread
// of its own, starting from the bytes before it as its history and, but for
// the last, ending with a sync flush, so the outputs joined in order are one
// ordinary deflate stream at the same level that any inflater reads. A
// segment's output is ready once its thread is done; the caller takes them
// oldest first.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "archive/data_area/deflate_codec.h"

namespace Archive {

class PackerPool;

class OrderedSegments {
  public:
    // Deflates at level on codec on at most threads threads.
    OrderedSegments(unsigned level, unsigned threads, Codec codec);
    // Waits for the segments still being deflated, then joins the threads.
    ~OrderedSegments();
    OrderedSegments(const OrderedSegments&) = delete;
    OrderedSegments& operator=(const OrderedSegments&) = delete;

    // Queues the stream's next segment. history: the bytes just before it
    // (at most 32 KiB; none for the stream's first segment). end: the
    // stream's last segment, which ends the stream instead of flushing.
    void Add(std::vector<unsigned char> input, const unsigned char* history,
             std::size_t historySize, bool end);
    // Segments queued whose output has not been taken.
    std::size_t Pending() const noexcept { return segments_.size(); }
    // The oldest segment's deflate is done (false when none is pending).
    bool OldestReady();
    // Waits for the oldest pending segment and moves its output into output;
    // false when its deflater failed (output is then empty). There must be a
    // pending segment.
    [[nodiscard]] bool TakeOldest(std::vector<unsigned char>& output);

  private:
    struct Segment;

    // Declared before the pool: the pool's end runs and joins every job
    // while the segments still exist.
    std::deque<std::unique_ptr<Segment>> segments_;
    std::unique_ptr<PackerPool> pool_;
};

}  // namespace Archive
