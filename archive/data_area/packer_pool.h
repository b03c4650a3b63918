// The deflating of the data area's streams (archive/data_area/async_writer.h):
// one writer's share of the process's work pool (archive/data_area/work_pool.h),
// so that concurrent runs share the processors instead of each taking all of
// them. At most `threads` of the writer's jobs deflate at once, each with a
// deflater the writer keeps for its jobs (its level and codec may differ from
// another run's). Jobs run in the order they were queued, so the oldest
// stream's segments are always taken first.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/work_pool.h"

namespace Archive {

class PackerPool {
  public:
    class Job {
      public:
        // deflater is the running job's, null when it could not be made.
        // The job may be gone when Run returns.
        virtual void Run(SegmentDeflater* deflater) = 0;

      protected:
        ~Job() = default;
    };

    // threads: at most this many jobs at once (at least one); the deflaters
    // work at level on codec. pool: the process's by default.
    PackerPool(unsigned threads, unsigned level, Codec codec);
    PackerPool(unsigned threads, unsigned level, Codec codec, WorkPool& pool);
    // Runs what is still queued, then leaves the pool.
    ~PackerPool();
    PackerPool(const PackerPool&) = delete;
    PackerPool& operator=(const PackerPool&) = delete;

    // Queues job (not owned). When the pool has no thread at all, the job
    // runs on the caller's thread instead.
    void Submit(Job* job);

  private:
    class Packing;

    std::unique_ptr<SegmentDeflater> TakeDeflater();
    void GiveBack(std::unique_ptr<SegmentDeflater> deflater);

    const unsigned level_;
    const Codec codec_;
    std::mutex lock_;
    std::vector<std::unique_ptr<SegmentDeflater>> spare_;
    // Last: it drains before the deflaters go.
    WorkPool::Queue queue_;
};

}  // namespace Archive
