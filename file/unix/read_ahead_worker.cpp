#include "file/unix/read_ahead_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

read_ahead_worker::folder::~folder() {
    ::close(descriptor_);
}

read_ahead_worker::read_ahead_worker() : thread_(&read_ahead_worker::Main, this) {}

read_ahead_worker::~read_ahead_worker() {
    Stop();
}

bool read_ahead_worker::Taking() const noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    return thread_.Started() && !stopping_;
}

void read_ahead_worker::Submit(batch&& work) {
    batch pushed_out;  // closed outside the lock
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_ || !thread_.Started()) {
            return;
        }
        if (queue_.size() == kMaxBatches) {
            pushed_out = std::move(queue_.front());
            queue_.pop_front();
        }
        was_empty = queue_.empty();
        queue_.push_back(std::move(work));
    }
    // The worker sleeps only on an empty queue: with batches waiting it is
    // busy, or woken already, and takes this one after them without a
    // wake-up (which costs the walk's thread a system call).
    if (was_empty) {
        wake_.notify_one();
    }
}

void read_ahead_worker::Stop() {
    std::deque<batch> dropped;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_one();
    thread_.Wait();
}

unsigned read_ahead_worker::Main(void* self) {
    static_cast<read_ahead_worker*>(self)->Loop();
    return 0;
}

void read_ahead_worker::Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const batch work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const int descriptor = work.in->Descriptor();
        for (std::size_t at = 0; at < work.names.size();) {
            const char* name = work.names.c_str() + at;
            ReadAhead(descriptor, name);
            at += std::strlen(name) + 1;
        }
        lock.lock();
    }
}

void read_ahead_worker::ReadAhead(int folder, const char* name) {
    // The name is opened in its very folder without following a link, and
    // O_NONBLOCK keeps an item swapped for a pipe or device since the folder
    // was read from blocking the worker (and so its scope's end).
    const int file =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    (void)::posix_fadvise(file, 0, kReadAheadBytes, POSIX_FADV_WILLNEED);
    ::close(file);
}

// ---- read_ahead_hints

read_ahead_hints::read_ahead_hints(std::shared_ptr<read_ahead_worker> worker) noexcept
    : worker_(std::move(worker)) {}

read_ahead_hints::~read_ahead_hints() {
    Flush();
}

void read_ahead_hints::Add(int descriptor, std::string_view name) {
    if (worker_ == nullptr) {
        return;
    }
    if (folder_ == nullptr) {
        const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            worker_.reset();  // no descriptor to read ahead in: none for this listing
            return;
        }
        try {
            folder_ = std::make_shared<const read_ahead_worker::folder>(copy);
        } catch (...) {
            ::close(copy);
            throw;
        }
    }
    batch_.names.append(name);
    batch_.names.push_back('\0');
    if (++files_ == read_ahead_worker::kBatchFiles) {
        Flush();
    }
}

void read_ahead_hints::Flush() {
    if (files_ == 0 || worker_ == nullptr) {
        return;
    }
    batch_.in = folder_;
    worker_->Submit(std::move(batch_));
    batch_ = {};
    files_ = 0;
}
