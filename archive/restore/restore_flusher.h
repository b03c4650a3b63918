// Makes what a restore wrote durable, and nothing else.
//
// A restore must not give an item its final name before the item's data is
// on the medium. A sync of the target's whole volume would do, but it waits
// for every other writer's dirty data there too: on a host where other
// containers keep writing, or with the removal of an earlier tree still
// unflushed, that is most of the wait. The flusher instead takes the run's
// own files, still open, as the restore finishes them (file_flush_sink,
// from the restore's thread and its writers at once), and the folders the
// run made once their entries are all there, and flushes them as tasks on
// the process's work pool (archive/data_area/work_pool.h) while the restore
// goes on: files in batches, each batch's writes started together
// (flush_data_ioctl with start) and then waited for one by one (fdatasync),
// folders with sync_folder_ioctl. Several batches are in flight at once, so
// that the device's cache flushes of many files are shared. When the system
// holds little written data besides the restores' own (VolumeSync::Pays,
// archive/restore/volume_sync.h), a flush per file would cost the device a
// cache flush per file for nothing: a file on the target's volume
// (SyncVolumeAtWait) is then closed at once and made durable by syncs of that
// volume, during the run and at Wait.
//
// The flushes run on a pool of their own (IoPool), not on the processors'
// work pool: a flush waits for the device and computes nothing, so the
// number that pays off in flight is the device's, not the processor count,
// and flushes waiting there must not keep the deflaters and writers of other
// runs off the processors. That pool too is one for the process (kThreads
// threads, started as work arrives), each run a queue of its own served in
// turn, so ten restores at once share kThreads flushing threads instead of
// starting ten sets.
//
// A taker that finds no room, and Wait, flush queued batches on their own
// thread while they wait: a writer's task that hands over a file then never
// waits for a batch that still sits behind other work in the pool.
//
// Wait hands over what is gathered and returns once everything taken so far
// is flushed: the commit calls it before its first rename. The first failure
// is kept and answered by every later Wait; what comes after a failure is
// only closed. Drop ends the work of a run that is rolled back: what is not
// flushed yet is closed without a flush.
//
// Bounds: at most kMaxOpenFiles files wait or are being flushed (TakeWritten
// blocks until there is room), each one an open descriptor; at most kThreads
// batches are flushed at once by the pool, plus one by a thread that waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"
#include "archive/restore/volume_sync.h"
#include "common/error.h"
#include "file/dir.h"
#include "file/file_backup.h"

namespace Archive {

class RestoreFlusher final : public file_flush_sink {
  public:
    // Many batches at once, each small: a flush mostly waits for the file
    // system's journal and the device's cache, and flushes that wait at once
    // share one commit; on a loaded disk 32 threads of 4 files flushed the
    // mixed tree's restore faster than 8 of 16 or 64 of 2. Also the size of
    // IoPool, so one run alone may use all of it.
    static constexpr unsigned kThreads = WorkPool::kIoThreads;
    // A batch is handed to a thread at this many files or bytes.
    static constexpr std::size_t kBatchFiles = 4;
    static constexpr long long kBatchBytes = 4ll << 20;
    static constexpr std::size_t kMaxOpenFiles = 256;

    // pool: IoPool by default; volumes: VolumeSync::Shared by default.
    RestoreFlusher();
    explicit RestoreFlusher(WorkPool& pool);
    RestoreFlusher(WorkPool& pool, VolumeSync& volumes);

    // The process's pool of flushing threads, apart from WorkPool::Shared
    // (WorkPool::Io, which the archive's read-ahead shares).
    static WorkPool& IoPool();
    // Drops what is left and waits for its tasks.
    ~RestoreFlusher() override;
    RestoreFlusher(const RestoreFlusher&) = delete;
    RestoreFlusher& operator=(const RestoreFlusher&) = delete;

    // The volume that volume (a folder of the target, or anything else that
    // answers sync_volume_ioctl) tells takes the files on it while little
    // else waits to be written (VolumeSync::Pays): they are closed at once
    // and made durable by a sync of the volume at the next Wait. Called
    // before anything of the run is written: volume is asked then, and its
    // syncs report every write-back failure of the volume since. While the
    // run goes on, the volume is also synced on a flushing thread each
    // kSyncBytes or kSyncFiles of such files, one sync at a time, so that
    // the last one finds little left and the file system's metadata does not
    // stay dirty for the whole run.
    void SyncVolumeAtWait(std::unique_ptr<file_object> volume);
    static constexpr long long kSyncBytes = 32ll << 20;
    static constexpr std::size_t kSyncFiles = 4096;
    void TakeWritten(std::unique_ptr<o_file> file, long long bytes) override;
    // The folder called name in dir (name empty: dir itself), its entries
    // complete. dir is the flusher's from now on.
    void TakeFolder(std::shared_ptr<rio_dir> dir, std::u16string name);
    // Everything taken so far is on the medium: success, or the first failure.
    [[nodiscard]] Common::Error Wait();
    // What waits is closed unflushed; returns once no thread flushes anything.
    void Drop();

  private:
    struct Folder {
        std::shared_ptr<rio_dir> dir;
        std::u16string name;
    };
    struct Batch {
        std::vector<std::unique_ptr<o_file>> files;
        std::vector<Folder> folders;
        long long bytes = 0;
        bool Empty() const noexcept { return files.empty() && folders.empty(); }
    };

    // One pool task: flushes the oldest queued batch, if any is left.
    class FlushTask final : public WorkPool::Task {
      public:
        explicit FlushTask(RestoreFlusher& owner) : owner_(owner) {}
        void Run() override;

      private:
        RestoreFlusher& owner_;
    };

    // Takes the oldest queued batch and flushes it here, the lock released
    // meanwhile; false when none is queued.
    bool FlushOneLocked(std::unique_lock<std::mutex>& lock);
    // Queues the batch being gathered and a task for it; the lock is
    // released while the task is handed to the pool (with no pool thread
    // at all, the task runs right there).
    void QueueLocked(std::unique_lock<std::mutex>& lock);
    // Flushes batch; the first failure, or success.
    static Common::Error Flush(Batch& batch);

    // Syncs the volume of SyncVolumeAtWait (one at a time), the lock
    // released meanwhile; records a failure.
    void SyncVolumeLocked(std::unique_lock<std::mutex>& lock);

    // One pool task: a sync of the volume while the run goes on.
    class VolumeTask final : public WorkPool::Task {
      public:
        explicit VolumeTask(RestoreFlusher& owner) : owner_(owner) {}
        void Run() override;

      private:
        RestoreFlusher& owner_;
    };

    VolumeSync& volumes_;
    std::unique_ptr<file_object> volume_handle_;  // SyncVolumeAtWait's
    std::uint64_t volume_ = 0;                    // its volume; 0: none
    std::mutex mutex_;
    std::condition_variable done_;  // room, or nothing busy, for the takers
    Batch gathering_;
    std::deque<Batch> queue_;
    std::size_t open_files_ = 0;  // gathered, queued or being flushed
    std::size_t busy_ = 0;        // batches queued or being flushed
    Common::Error error_;         // the first failure
    // Files closed for the volume's next sync (since the last one began),
    // and their bytes.
    std::size_t deferred_files_ = 0;
    long long deferred_bytes_ = 0;
    bool volume_syncing_ = false;  // a sync runs, or its task is queued
    VolumeTask volume_task_{*this};
    bool dropping_ = false;
    FlushTask task_{*this};
    // Last: it waits for the tasks before the rest goes.
    WorkPool::Queue work_;
};

}  // namespace Archive
