#include "archive/restore/restore_writers.h"

#include <algorithm>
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

// The writers' callback: no progress (the restorer counts the item when it
// hands it over), the restore's cancel, and "stop" for a security question,
// which the restorer then asks on its own thread.
class RestoreWriters::Canceler final : public backup_callback {
  public:
    explicit Canceler(const std::function<bool()>& canceled) : canceled_(canceled) {}
    void SetProcessed(long long) override {}
    bool GetCanceled() const override { return canceled_(); }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }

  private:
    const std::function<bool()>& canceled_;
};

RestoreWriters::RestoreWriters(std::function<bool()> canceled)
    : RestoreWriters(std::move(canceled), WorkPool::Shared()) {}

RestoreWriters::RestoreWriters(std::function<bool()> canceled, WorkPool& pool)
    : canceled_(std::move(canceled)), work_(pool, kThreads) {}

RestoreWriters::~RestoreWriters() {
    static_cast<void>(Drain());
    // work_ then waits for the tasks still queued; they find nothing left.
}

bool RestoreWriters::Submit(std::unique_ptr<Job>& job) {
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
            // Room comes sooner from writing here than from waiting for a
            // pool thread; what is already being written is only waited for.
            while (!room()) {
                if (!WriteOneLocked(lock)) {
                    room_.wait(lock, [&] { return room() || !queue_.empty(); });
                }
            }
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
    std::unique_lock<std::mutex> lock(mutex_);
    // The waiting thread writes what no pool thread has taken yet.
    while (WriteOneLocked(lock)) {
    }
    room_.wait(lock, [this] { return busy_ == 0; });
    return std::exchange(failed_, {});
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
    Canceler canceler(canceled_);
    std::size_t bytes = 0;
    Batch failed;
    std::vector<memory_backup_chunks> spare;
    for (std::unique_ptr<Job>& job : batch) {
        bytes += job->bytes;
        if (canceler.GetCanceled()) {
            job->error = Common::Error(LINE_TAG, FILE_CANCELED);
        } else {
            memory_backup_reader reader(std::move(job->chunks));
            restore_file_params params = job->params;
            params.reader = &reader;
            params.callback = &canceler;
            job->error = RestoreFile(job->dir.get(), job->name.c_str(), params);
            spare.push_back(reader.TakeChunks());
        }
        job->chunks.clear();
        if (job->error.Code() != 0) {
            failed.push_back(std::move(job));
        }
    }
    lock.lock();
    in_flight_ -= bytes;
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
