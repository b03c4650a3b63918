/*
 * Counts written bytes and items under one mutex and, once either reaches its limit, wakes a
 * worker thread that syncs the volume.
 */
#include "archive/restore/early_writeback.h"

#include <utility>

#include "file/ioctl_requests.h"

namespace Archive {

EarlyWriteback::EarlyWriteback(std::unique_ptr<rio_dir> volume) : volume_(std::move(volume)) {
    // Without a volume no thread starts: Wrote still counts, but Syncs stays 0 and Stop has
    // nothing to join.
    if (volume_ != nullptr) {
        thread_ = std::make_unique<Common::Thread>(&EarlyWriteback::Run, this);
    }
}

EarlyWriteback::~EarlyWriteback() {
    Stop();
}

void EarlyWriteback::Wrote(std::int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += bytes > 0 ? bytes : 0;
    ++items_;
    // 1024 empty items make a sync due just as one 4 MiB item does; until the worker takes it,
    // further writes join it without another wake-up.
    if (!due_ && (bytes_ >= kBytesPerSync || items_ >= kItemsPerSync)) {
        due_ = true;
        wake_.notify_one();
    }
}

void EarlyWriteback::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.reset();  // joins
}

unsigned EarlyWriteback::Syncs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
}

unsigned EarlyWriteback::Run(void* self) {
    static_cast<EarlyWriteback*>(self)->Work();
    return 0;
}

void EarlyWriteback::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || due_; });
        // Stop wins over a sync that is due but not begun.
        if (stop_) {
            return;
        }
        // What is written from now on counts towards the next sync.
        due_ = false;
        bytes_ = 0;
        items_ = 0;
        ++syncs_;
        // Released so that Wrote need not wait out the sync.
        lock.unlock();
        sync_volume_ioctl request;
        volume_->IOCTL(request);
        volume_->DiscardError();  // a head start only: the commit's sync reports
        lock.lock();
    }
}

}  // namespace Archive
