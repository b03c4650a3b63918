#include "archive/data_area/packer_pool.h"

#include <algorithm>

namespace Archive {

PackerPool::PackerPool(unsigned threads, unsigned level, Codec codec)
    : max_threads_(std::max(threads, 1u)), level_(level), codec_(codec) {}

PackerPool::~PackerPool() {
    std::vector<std::unique_ptr<Common::Thread>> threads;
    {
        Common::Locker<Mutex> hold(lock_);
        stop_ = true;
        threads.swap(threads_);
    }
    queued_.Signal(static_cast<unsigned>(threads.size()));
    threads.clear();  // joins each
}

void PackerPool::Submit(Job* job) {
    {
        Common::Locker<Mutex> hold(lock_);
        if (threads_.size() < max_threads_) {
            auto thread = std::make_unique<Common::Thread>(&PackerPool::ThreadStub, this);
            if (thread->Started()) {
                threads_.push_back(std::move(thread));
            }
        }
        if (!threads_.empty()) {
            queue_.push_back(job);
            queued_.Signal();
            return;
        }
    }
    // No thread at all: the caller packs.
    if (inline_deflater_ == nullptr) {
        inline_deflater_ = CreateSegmentDeflater(level_, codec_);
    }
    job->Run(inline_deflater_.get());
}

unsigned PackerPool::ThreadStub(void* self) {
    static_cast<PackerPool*>(self)->Work();
    return 0;
}

void PackerPool::Work() {
    const std::unique_ptr<SegmentDeflater> deflater = CreateSegmentDeflater(level_, codec_);
    for (;;) {
        queued_.Wait();
        Job* job = nullptr;
        {
            Common::Locker<Mutex> hold(lock_);
            if (queue_.empty()) {
                if (stop_) {
                    return;
                }
                continue;
            }
            job = queue_.front();
            queue_.pop_front();
        }
        job->Run(deflater.get());
    }
}

}  // namespace Archive
