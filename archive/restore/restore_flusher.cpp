#include "archive/restore/restore_flusher.h"

#include <utility>

#include "file/file_error.h"
#include "file/ioctl_requests.h"

namespace Archive {

RestoreFlusher::RestoreFlusher() = default;

RestoreFlusher::~RestoreFlusher() {
    Drop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // each joins its thread
}

bool RestoreFlusher::StartLocked() {
    if (!started_) {
        started_ = true;
        for (unsigned i = 0; i < kThreads; ++i) {
            auto thread = std::make_unique<Common::Thread>(&RestoreFlusher::Run, this);
            if (!thread->Started()) {
                break;
            }
            threads_.push_back(std::move(thread));
        }
    }
    return !threads_.empty();
}

void RestoreFlusher::FlushHere(std::unique_lock<std::mutex>& lock, Batch batch) {
    lock.unlock();
    Common::Error error = Flush(batch);
    batch = Batch{};
    lock.lock();
    if (error_.Code() == 0) {
        error_ = error;
    }
}

void RestoreFlusher::TakeWritten(std::unique_ptr<o_file> file, long long bytes) {
    if (file == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!StartLocked()) {
        // No thread of our own: flushed here, as a restore without a sink would.
        Batch batch;
        batch.files.push_back(std::move(file));
        FlushHere(lock, std::move(batch));
        return;
    }
    if (open_files_ >= kMaxOpenFiles) {
        QueueLocked();
        done_.wait(lock, [this] { return open_files_ < kMaxOpenFiles; });
    }
    ++open_files_;
    gathering_.bytes += bytes > 0 ? bytes : 0;
    gathering_.files.push_back(std::move(file));
    if (gathering_.files.size() >= kBatchFiles || gathering_.bytes >= kBatchBytes) {
        QueueLocked();
    }
}

void RestoreFlusher::TakeFolder(std::shared_ptr<rio_dir> dir, std::u16string name) {
    if (dir == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    Folder folder{std::move(dir), std::move(name)};
    if (!StartLocked()) {
        Batch batch;
        batch.folders.push_back(std::move(folder));
        FlushHere(lock, std::move(batch));
        return;
    }
    gathering_.folders.push_back(std::move(folder));
    // Folders come at the end of the walk, many at once: they go in batches
    // too, so that their flushes overlap.
    if (gathering_.folders.size() >= kBatchFiles) {
        QueueLocked();
    }
}

void RestoreFlusher::QueueLocked() {
    if (gathering_.Empty()) {
        return;
    }
    ++busy_;
    queue_.push_back(std::exchange(gathering_, Batch{}));
    wake_.notify_one();
}

Common::Error RestoreFlusher::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    QueueLocked();
    done_.wait(lock, [this] { return busy_ == 0; });
    return error_;
}

void RestoreFlusher::Drop() {
    std::unique_lock<std::mutex> lock(mutex_);
    dropping_ = true;
    open_files_ -= gathering_.files.size();
    gathering_ = Batch{};
    busy_ -= queue_.size();
    for (Batch& batch : queue_) {
        open_files_ -= batch.files.size();
    }
    std::deque<Batch> dropped = std::exchange(queue_, {});
    done_.wait(lock, [this] { return busy_ == 0; });
    dropping_ = false;
    lock.unlock();
    dropped.clear();  // closed here, outside the lock
}

Common::Error RestoreFlusher::Flush(Batch& batch) {
    Common::Error first;
    // Every file's writes are started before the first is waited for.
    for (const std::unique_ptr<o_file>& file : batch.files) {
        flush_data_ioctl start;
        start.start = 1;
        file->IOCTL(start);
        // Only a head start: the wait below flushes and reports.
        file->DiscardError();
    }
    for (const std::unique_ptr<o_file>& file : batch.files) {
        flush_data_ioctl flush;
        file->IOCTL(flush);
        if (file->Bad()) {
            Common::Error error = file->GetError();
            if (first.Code() == 0) {
                first = error;
            }
        }
    }
    for (const Folder& folder : batch.folders) {
        sync_folder_ioctl sync;
        sync.name = folder.name.empty() ? nullptr : folder.name.c_str();
        folder.dir->IOCTL(sync);
        if (folder.dir->Bad()) {
            Common::Error error = folder.dir->GetError();
            if (first.Code() == 0) {
                first = error;
            }
        }
    }
    return first;
}

unsigned RestoreFlusher::Run(void* self) {
    static_cast<RestoreFlusher*>(self)->Work();
    return 0;
}

void RestoreFlusher::Work() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        // After a failure the run is lost anyway: nothing more is flushed.
        bool skip = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            skip = error_.Code() != 0 || dropping_;
        }
        Common::Error error = skip ? Common::Error() : Flush(batch);
        const std::size_t files = batch.files.size();
        batch = Batch{};  // closed outside the lock
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.Code() == 0 && error.Code() != 0) {
                error_ = error;
            }
            open_files_ -= files;
            --busy_;
        }
        done_.notify_all();
    }
}

}  // namespace Archive
