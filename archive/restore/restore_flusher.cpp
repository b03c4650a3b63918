#include "archive/restore/restore_flusher.h"

#include <utility>

#include "file/file_error.h"
#include "file/ioctl_requests.h"

namespace Archive {

RestoreFlusher::RestoreFlusher() : RestoreFlusher(IoPool()) {}

WorkPool& RestoreFlusher::IoPool() { return WorkPool::Io(); }

RestoreFlusher::RestoreFlusher(WorkPool& pool) : RestoreFlusher(pool, VolumeSync::Shared()) {}

RestoreFlusher::RestoreFlusher(WorkPool& pool, VolumeSync& volumes)
    : volumes_(volumes), work_(pool, kThreads) {}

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
    volumes_.DropOwn(batch.bytes);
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

void RestoreFlusher::SyncVolumeAtWait(std::unique_ptr<file_object> volume) {
    if (volume == nullptr) {
        return;
    }
    sync_volume_ioctl query;
    query.query = 1;
    volume->IOCTL(query);
    if (volume->Bad() || query.volume == 0) {
        volume->DiscardError();
        return;
    }
    volume_handle_ = std::move(volume);
    volume_ = query.volume;
}

void RestoreFlusher::VolumeTask::Run() {
    std::unique_lock<std::mutex> lock(owner_.mutex_);
    owner_.SyncVolumeLocked(lock);
}

void RestoreFlusher::SyncVolumeLocked(std::unique_lock<std::mutex>& lock) {
    // What is closed by now is written: the sync that begins covers it.
    const long long bytes = std::exchange(deferred_bytes_, 0);
    deferred_files_ = 0;
    // After a failure the run is lost anyway.
    if (error_.Code() == 0 && !dropping_) {
        lock.unlock();
        sync_volume_ioctl sync;
        volume_handle_->IOCTL(sync);
        Common::Error error = volume_handle_->Bad() ? volume_handle_->GetError() : Common::Error();
        lock.lock();
        if (error_.Code() == 0 && error.Code() != 0) {
            error_ = std::move(error);
        }
    }
    volumes_.DropOwn(bytes);
    volume_syncing_ = false;
    done_.notify_all();
}

void RestoreFlusher::TakeWritten(std::unique_ptr<o_file> file, long long bytes) {
    if (file == nullptr) {
        return;
    }
    if (volume_ != 0 && volumes_.Pays()) {
        get_open_file_state_ioctl state;
        file->IOCTL(state);
        file->DiscardError();
        if (state.volume == volume_) {
            file.reset();  // written: the volume's next sync covers it
            const long long counted = bytes > 0 ? bytes : 0;
            volumes_.AddOwn(counted);
            std::unique_lock<std::mutex> lock(mutex_);
            deferred_bytes_ += counted;
            ++deferred_files_;
            if (!volume_syncing_ &&
                (deferred_bytes_ >= kSyncBytes || deferred_files_ >= kSyncFiles)) {
                volume_syncing_ = true;
                lock.unlock();
                work_.Submit(&volume_task_);
            }
            return;
        }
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
    volumes_.AddOwn(bytes);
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
    done_.wait(lock, [this] { return busy_ == 0 && !volume_syncing_; });
    if (deferred_files_ != 0) {
        volume_syncing_ = true;
        SyncVolumeLocked(lock);
    }
    return error_;
}

void RestoreFlusher::Drop() {
    std::unique_lock<std::mutex> lock(mutex_);
    dropping_ = true;
    deferred_files_ = 0;
    volumes_.DropOwn(std::exchange(deferred_bytes_, 0));
    open_files_ -= gathering_.files.size();
    volumes_.DropOwn(gathering_.bytes);
    gathering_ = Batch{};
    busy_ -= queue_.size();
    for (Batch& batch : queue_) {
        open_files_ -= batch.files.size();
        volumes_.DropOwn(batch.bytes);
    }
    std::deque<Batch> dropped = std::exchange(queue_, {});
    done_.wait(lock, [this] { return busy_ == 0 && !volume_syncing_; });
    dropping_ = false;
    lock.unlock();
    dropped.clear();  // closed here, outside the lock
}

Common::Error RestoreFlusher::Flush(Batch& batch) {
    Common::Error first;
    const auto keep = [&first](Common::Error error) {
        if (first.Code() == 0 && error.Code() != 0) {
            first = std::move(error);
        }
    };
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
            keep(file->GetError());
        }
    }
    for (const Folder& folder : batch.folders) {
        sync_folder_ioctl sync;
        sync.name = folder.name.empty() ? nullptr : folder.name.c_str();
        folder.dir->IOCTL(sync);
        if (folder.dir->Bad()) {
            keep(folder.dir->GetError());
        }
    }
    return first;
}

}  // namespace Archive
