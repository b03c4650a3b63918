// The threads that deflate the data area's streams (archive/data_area/async_writer.h):
// at most one per processor, started as work arrives and kept until the
// writer goes, each with a deflater of its own. Jobs run in the order they
// were queued, so the oldest stream's segments are always taken first.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "common/mutex.h"
#include "common/semaphore.h"
#include "common/thread.h"

namespace Archive {

class PackerPool {
  public:
    class Job {
      public:
        // deflater is the running thread's, null when it could not be made.
        // The job may be gone when Run returns.
        virtual void Run(SegmentDeflater* deflater) = 0;

      protected:
        ~Job() = default;
    };

    // threads: at most this many (at least one); the deflaters work at level
    // on codec.
    PackerPool(unsigned threads, unsigned level, Codec codec);
    // Runs what is still queued, then joins the threads.
    ~PackerPool();
    PackerPool(const PackerPool&) = delete;
    PackerPool& operator=(const PackerPool&) = delete;

    // Queues job (not owned). When no thread can be started at all, the job
    // runs on the caller's thread instead.
    void Submit(Job* job);

  private:
    static unsigned ThreadStub(void* self);
    void Work();

    const unsigned max_threads_;
    const unsigned level_;
    const Codec codec_;
    Mutex lock_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    Semaphore queued_{0};
    std::vector<std::unique_ptr<Common::Thread>> threads_;
    std::unique_ptr<SegmentDeflater> inline_deflater_;
};

}  // namespace Archive
