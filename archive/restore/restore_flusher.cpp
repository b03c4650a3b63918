#include "archive/restore/restore_flusher.h"

#include <utility>

#include "file/file_error.h"
#include "file/ioctl_requests.h"

namespace Archive {

RestoreFlusher::RestoreFlusher() : RestoreFlusher(IoPool()) {}

WorkPool& RestoreFlusher::IoPool() { return WorkPool::Io(); }

RestoreFlusher::RestoreFlusher(WorkPool& pool) : work_(pool, kThreads) {}

RestoreFlusher::~RestoreFlusher() {
    Drop();
    // work_ then waits for the tasks still queued; they find nothing left.
}

void RestoreFlusher::FlushTask::Run() {
    std::unique_lock<std::mutex> lock(owner_.mutex_);
    static_cast<void>(owner_.FlushOneLocked(lock));
}

bool RestoreFlusher::FlushOneLocked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) {
        return false;
    }
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    // After a failure the run is lost anyway: nothing more is flushed.
    const bool skip = error_.Code() != 0 || dropping_;
    lock.unlock();
    Common::Error error = skip ? Common::Error() : Flush(batch);
    const std::size_t files = batch.files.size();
    batch = Batch{};  // closed outside the lock
    lock.lock();
    if (error_.Code() == 0 && error.Code() != 0) {
        error_ = error;
    }
    open_files_ -= files;
    --busy_;
    done_.notify_all();
    return true;
}

void RestoreFlusher::TakeWritten(std::unique_ptr<o_file> file, long long bytes) {
    if (file == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (open_files_ >= kMaxOpenFiles) {
        QueueLocked(lock);
        // Room comes sooner from flushing here than from waiting for a pool
        // thread; what is already being flushed is only waited for.
        if (open_files_ >= kMaxOpenFiles && !FlushOneLocked(lock)) {
            done_.wait(lock, [this] { return open_files_ < kMaxOpenFiles || !queue_.empty(); });
        }
    }
    ++open_files_;
    gathering_.bytes += bytes > 0 ? bytes : 0;
    gathering_.files.push_back(std::move(file));
    if (gathering_.files.size() >= kBatchFiles || gathering_.bytes >= kBatchBytes) {
        QueueLocked(lock);
    }
}

void RestoreFlusher::TakeFolder(std::shared_ptr<rio_dir> dir, std::u16string name) {
    if (dir == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    gathering_.folders.push_back(Folder{std::move(dir), std::move(name)});
    // Folders come at the end of the walk, many at once: they go in batches
    // too, so that their flushes overlap.
    if (gathering_.folders.size() >= kBatchFiles) {
        QueueLocked(lock);
    }
}

void RestoreFlusher::QueueLocked(std::unique_lock<std::mutex>& lock) {
    if (gathering_.Empty()) {
        return;
    }
    ++busy_;
    queue_.push_back(std::exchange(gathering_, Batch{}));
    // Handed over unlocked: without a pool thread the task runs right here.
    lock.unlock();
    work_.Submit(&task_);
    lock.lock();
}

Common::Error RestoreFlusher::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    QueueLocked(lock);
    // The waiting thread flushes what no pool thread has taken yet.
    while (FlushOneLocked(lock)) {
    }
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

}  // namespace Archive
