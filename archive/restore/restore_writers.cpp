#include "archive/restore/restore_writers.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "file/file_error.h"
#include "file/restore_file.h"

namespace Archive {

namespace {

// The bytes a spare set of chunks holds, used or not, and the most one of
// its strings holds.
std::pair<std::size_t, std::size_t> Room(const memory_backup_chunks& chunks) noexcept {
    std::size_t room = 0;
    std::size_t largest = 0;
    for (const memory_backup_chunk& chunk : chunks) {
        room += chunk.bytes.capacity();
        largest = std::max(largest, chunk.bytes.capacity());
    }
    return {room, largest};
}

}  // namespace

// The writers' callback: the restore's cancel, and "stop" for a security
// question, which the restorer then asks on its own thread. Progress only of
// a big file (streamed given): a file read whole was counted when it was
// handed over.
class RestoreWriters::Canceler final : public backup_callback {
  public:
    Canceler(const std::function<bool()>& canceled, std::atomic<std::int64_t>* streamed)
        : canceled_(canceled), streamed_(streamed) {}
    // total: the file's bytes written so far.
    void SetProcessed(long long total) override {
        if (streamed_ != nullptr && total > reported_) {
            streamed_->fetch_add(total - reported_, std::memory_order_relaxed);
            reported_ = total;
        }
    }
    bool GetCanceled() const override { return canceled_(); }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }
    // The file failed: what was told of it is taken back.
    void TakeBack() {
        if (streamed_ != nullptr) {
            streamed_->fetch_sub(std::exchange(reported_, 0), std::memory_order_relaxed);
        }
    }

  private:
    const std::function<bool()>& canceled_;
    std::atomic<std::int64_t>* streamed_;
    long long reported_ = 0;
};

RestoreWriters::RestoreWriters(std::function<bool()> canceled, Progress progress)
    : RestoreWriters(std::move(canceled), std::move(progress), WorkPool::Shared()) {}

RestoreWriters::RestoreWriters(std::function<bool()> canceled, Progress progress, WorkPool& pool)
    : canceled_(std::move(canceled)), progress_(std::move(progress)), work_(pool, kThreads) {}

RestoreWriters::~RestoreWriters() {
    // As Drain, but the progress's owner may be gone.
    progress_ = nullptr;
    static_cast<void>(Drain());
    // work_ then waits for the tasks still queued; they find nothing left.
}

template <typename Pred>
void RestoreWriters::WaitLocked(std::unique_lock<std::mutex>& lock, Pred pred) {
    // A big file's writer takes a while: its bytes are told now and then.
    constexpr auto kProgressEvery = std::chrono::milliseconds(200);
    while (!pred()) {
        // Room comes sooner from writing here than from waiting for a pool
        // thread; what is already being written is only waited for.
        if (WriteOneLocked(lock)) {
            continue;
        }
        const auto woken = [&] { return pred() || !queue_.empty(); };
        if (progress_ == nullptr || source_jobs_ == 0) {
            room_.wait(lock, woken);
        } else if (!room_.wait_for(lock, kProgressEvery, woken)) {
            lock.unlock();
            ReportProgress();
            lock.lock();
        }
    }
}

void RestoreWriters::ReportProgress() {
    if (progress_ != nullptr) {
        const std::int64_t bytes = streamed_.exchange(0, std::memory_order_relaxed);
        if (bytes != 0) {
            progress_(bytes);
        }
    }
}

bool RestoreWriters::Submit(std::unique_ptr<Job>& job) {
    if (job->source != nullptr) {
        // A big file is a batch of its own, written by one thread while
        // others write the rest.
        Flush();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitLocked(lock, [this] { return source_jobs_ < kMaxSourceJobs; });
            ++source_jobs_;
            ++busy_;
            queue_.emplace_back().push_back(std::move(job));
        }
        work_.Submit(&task_);
        ReportProgress();
        return true;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // One item larger than the budget still goes when nothing else waits.
        const auto room = [&] {
            return in_flight_ == 0 || in_flight_ + job->bytes <= kMaxBytesInFlight;
        };
        if (!room()) {
            lock.unlock();
            Flush();
            lock.lock();
            WaitLocked(lock, room);
        }
        in_flight_ += job->bytes;
    }
    gathered_bytes_ += job->bytes;
    gathering_.push_back(std::move(job));
    if (gathered_bytes_ >= kBatchBytes || gathering_.size() >= kBatchFiles) {
        Flush();
    }
    return true;
}

void RestoreWriters::Flush() {
    if (gathering_.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ += gathering_.size();
        queue_.push_back(std::exchange(gathering_, {}));
    }
    gathered_bytes_ = 0;
    // Handed over unlocked: without a pool thread the task runs right here.
    work_.Submit(&task_);
}

std::vector<std::unique_ptr<RestoreWriters::Job>> RestoreWriters::Drain() {
    Flush();
    std::vector<std::unique_ptr<Job>> failed;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The waiting thread writes what no pool thread has taken yet.
        WaitLocked(lock, [this] { return busy_ == 0; });
        failed = std::exchange(failed_, {});
    }
    ReportProgress();
    return failed;
}

memory_backup_chunks RestoreWriters::TakeSpare(std::size_t expected) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) {
        return {};
    }
    std::size_t pick = spare_.size() - 1;
    const std::size_t oldest =
        spare_.size() > kSpareLookups ? spare_.size() - kSpareLookups : 0;
    for (std::size_t at = spare_.size(); at-- > oldest;) {
        if (spare_[at].largest >= expected) {
            pick = at;
            break;
        }
    }
    Spare spare = std::move(spare_[pick]);
    if (pick + 1 != spare_.size()) {
        spare_[pick] = std::move(spare_.back());
    }
    spare_.pop_back();
    spare_bytes_ -= spare.room;
    return std::move(spare.chunks);
}

void RestoreWriters::WriteTask::Run() {
    std::unique_lock<std::mutex> lock(owner_.mutex_);
    static_cast<void>(owner_.WriteOneLocked(lock));
}

bool RestoreWriters::WriteOneLocked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) {
        return false;
    }
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::size_t bytes = 0;
    unsigned sources = 0;
    Batch failed;
    std::vector<memory_backup_chunks> spare;
    for (std::unique_ptr<Job>& job : batch) {
        bytes += job->bytes;
        const bool big = job->source != nullptr;
        sources += big ? 1 : 0;
        Canceler canceler(canceled_, big ? &streamed_ : nullptr);
        if (canceler.GetCanceled()) {
            job->error = Common::Error(LINE_TAG, FILE_CANCELED);
        } else {
            restore_file_params params = job->params;
            params.callback = &canceler;
            if (big) {
                params.reader = &job->source->Stream();
                job->error = RestoreFile(job->dir.get(), job->name.c_str(), params);
            } else {
                memory_backup_reader reader(std::move(job->chunks));
                params.reader = &reader;
                job->error = RestoreFile(job->dir.get(), job->name.c_str(), params);
                spare.push_back(reader.TakeChunks());
            }
        }
        job->chunks.clear();
        job->source.reset();  // a retry reads the item anew
        if (job->error.Code() != 0) {
            canceler.TakeBack();
            failed.push_back(std::move(job));
        }
    }
    lock.lock();
    in_flight_ -= bytes;
    source_jobs_ -= sources;
    busy_ -= batch.size();
    for (std::unique_ptr<Job>& job : failed) {
        failed_.push_back(std::move(job));
    }
    for (memory_backup_chunks& chunks : spare) {
        const auto [room, largest] = Room(chunks);
        if (room != 0 && spare_bytes_ + room <= kMaxSpareBytes) {
            spare_bytes_ += room;
            spare_.push_back(Spare{std::move(chunks), room, largest});
        }
    }
    // What did not go back is freed outside the lock.
    lock.unlock();
    spare.clear();
    batch.clear();
    lock.lock();
    // Both the submitter (room) and a drain (nothing busy) may wait.
    room_.notify_all();
    return true;
}

bool RestoreWriters::ReadWhole(file_backup_reader& stream, std::size_t limit,
                               memory_backup_chunks& chunks, std::size_t& bytes,
                               std::size_t expected) {
    constexpr std::size_t kPieceBytes = 16 * 1024;
    constexpr std::size_t kRecordBytes = 4096;  // records are smaller
    expected = std::min(expected, limit);
    bytes = 0;
    std::size_t used = 0;
    for (;;) {
        char kind = 0;
        std::unique_ptr<i_file> chunk(stream.NextChunk(kind));
        if (chunk == nullptr) {
            chunks.resize(used);
            return !stream.Bad() || stream.Empty();
        }
        if (used == chunks.size()) {
            chunks.emplace_back();
        }
        memory_backup_chunk& held = chunks[used++];
        held.kind = kind;
        // Read in pieces through a small buffer and appended: a string kept
        // from an earlier file takes the bytes into its room without being
        // zeroed first (resize would fill all it adds), and a chunk that
        // outgrows the records grows once to the data's size.
        std::string& into = held.bytes;
        into.clear();
        for (;;) {
            char piece[kPieceBytes];
            const std::size_t room = std::min(sizeof piece, limit - bytes + 1);
            unsigned got = 0;
            chunk->Read(piece, static_cast<unsigned>(room), got);
            if (chunk->Bad()) {
                into.clear();
                return false;
            }
            if (got == 0) {
                break;
            }
            bytes += got;
            if (bytes > limit) {
                into.clear();
                return false;
            }
            if (into.size() + got > into.capacity() && into.size() >= kRecordBytes &&
                expected > into.size() + got) {
                into.reserve(expected);
            }
            into.append(piece, got);
        }
    }
}

}  // namespace Archive
