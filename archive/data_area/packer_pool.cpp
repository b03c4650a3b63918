/*
 * Runs jobs on the work pool, lending each a deflater for the length of its run. Submit wraps the
 * job in a task that deletes itself; the task takes a spare deflater or makes one, runs the job
 * and puts the deflater back for a later job. lock_ guards only the spare list, so no job runs
 * under it.
 */
#include "archive/data_area/packer_pool.h"

#include <new>

namespace Archive {

// One job on its way through the pool.
class PackerPool::Packing final : public WorkPool::Task {
  public:
    Packing(PackerPool& owner, Job* job) noexcept : owner_(owner), job_(job) {}

    void Run() override {
        PackerPool& owner = owner_;
        Job* job = job_;
        // The members are copied out above because they end here.
        delete this;
        std::unique_ptr<SegmentDeflater> deflater = owner.TakeDeflater();
        job->Run(deflater.get());
        // The job may no longer exist at this point, so only the owner and the deflater are
        // touched.
        owner.GiveBack(std::move(deflater));
    }

  private:
    PackerPool& owner_;
    Job* job_;
};

PackerPool::PackerPool(unsigned threads, unsigned level, Codec codec)
    : PackerPool(threads, level, codec, WorkPool::Shared()) {}

PackerPool::PackerPool(unsigned threads, unsigned level, Codec codec, WorkPool& pool)
    : level_(level), codec_(codec), queue_(pool, threads) {}

PackerPool::~PackerPool() = default;

void PackerPool::Submit(Job* job) {
    auto* packing = new (std::nothrow) Packing(*this, job);
    if (packing == nullptr) {
        // No memory for the envelope: the caller packs.
        std::unique_ptr<SegmentDeflater> deflater = TakeDeflater();
        job->Run(deflater.get());
        GiveBack(std::move(deflater));
        return;
    }
    queue_.Submit(packing);
}

std::unique_ptr<SegmentDeflater> PackerPool::TakeDeflater() {
    {
        std::lock_guard hold(lock_);
        if (!spare_.empty()) {
            std::unique_ptr<SegmentDeflater> deflater = std::move(spare_.back());
            spare_.pop_back();
            return deflater;
        }
    }
    // Made outside the lock, so that other jobs can take or return deflaters meanwhile.
    return CreateSegmentDeflater(level_, codec_);
}

void PackerPool::GiveBack(std::unique_ptr<SegmentDeflater> deflater) {
    // A null kept as a spare would be handed to a later job in place of a new attempt to make one.
    if (deflater == nullptr) {
        return;
    }
    std::lock_guard hold(lock_);
    spare_.push_back(std::move(deflater));
}

}  // namespace Archive
