// The file writers of a restore: small files, read whole into memory on the
// restore's thread, are created and written by a few tasks on the process's
// work pool (archive/data_area/work_pool.h), so that reading and inflating
// the archive goes on while the file system takes the files (creating,
// writing, owning and timing a small file costs more than inflating it). The
// pool bounds the threads of all restores at once; while the restore's
// thread waits for room or for the end, it writes queued batches itself.
//
// Which items: only those nothing else in the run needs before the walk ends
// (the restorer decides, archive/restore/restorer.h): a file, not a hard-link member,
// not split, created exclusively under its final name into a folder this run
// made (a rollback removes it with that folder), and either of at most
// kMaxItemBytes, read whole, or a big one with a reader of its own (Job::
// source) that its writer reads and inflates on its own thread, so that the
// big files of a restore are inflated and written side by side instead of
// one after the other on one thread. Everything else is restored on the
// restore's thread. A written file goes to the restore's flusher
// (restore_file_params::flush) with the rest.
//
// Progress: a file read whole counts when the restorer hands it over; a big
// file's bytes count as its writer writes them, through the progress function
// (called on the submitter's thread only, from Submit and Drain), and a
// writer that fails takes back what it told (the restorer's retry counts
// them again).
//
// Errors: a writer never asks the caller's callback (it runs on another
// thread) and answers a security question with "stop". A failed item comes
// back from Drain and the restorer restores it again on its own thread, with
// the callback's answers; the failed attempt left nothing (a failed per-file
// restore removes what it created).
//
// Memory: at most kMaxBytesInFlight bytes of item data wait or are being
// written, and at most kMaxSourceJobs big files with their readers' buffers;
// Submit blocks (or writes) until there is room. Up to kMaxSpareBytes more stay
// as room of written files' chunks for the next ones. Cancel: the writers poll the
// test they were given between data blocks and before each item.
//
// Used by one thread (the restore's); the writers are internal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"
#include "common/error.h"
#include "file/dir.h"
#include "file/file_backup.h"
#include "file/memory_backup_stream.h"

namespace Archive {

namespace Header {
class Item;
}

class RestoreWriters {
  public:
    static constexpr std::size_t kMaxItemBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxBytesInFlight = std::size_t{32} << 20;
    // At most this many batches are written at once.
    static constexpr unsigned kThreads = 4;
    // Files go to the writers in batches of about this many bytes (or
    // kBatchFiles files): one wake-up per batch instead of one per file.
    static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
    static constexpr std::size_t kBatchFiles = 32;
    // Chunks of written files, their strings' room kept, wait for the next
    // files up to this many bytes of room: the restore's thread then reads
    // into memory it had before instead of allocating what another thread
    // frees.
    static constexpr std::size_t kMaxSpareBytes = std::size_t{8} << 20;
    // At most this many big files are queued or being written at once.
    static constexpr unsigned kMaxSourceJobs = 3;

    // A big file's data, read by its writer: the item's stream with all it
    // reads through, none of it shared with another thread's reading.
    class JobSource {
      public:
        virtual ~JobSource() = default;
        virtual file_backup_reader& Stream() = 0;
    };

    // One file for a writer.
    struct Job {
        const Header::Item* item = nullptr;  // for the restorer's retry
        unsigned flags = 0;                  // the restorer's flags, the same
        std::unique_ptr<rio_dir> dir;        // the writer's own handle of the folder
        std::u16string name;
        memory_backup_chunks chunks;  // the data read whole, or
        std::unique_ptr<JobSource> source;  // a big file's own reader
        bool streamed = false;  // read through a source: its bytes count as written
        std::size_t bytes = 0;  // of chunks
        restore_file_params params;  // reader and callback are the writer's
        Common::Error error;         // the outcome
    };

    // canceled is polled from the writers' threads; progress (may be empty)
    // hears of the bytes big files' writers wrote since its last call. pool:
    // the process's by default.
    using Progress = std::function<void(std::int64_t)>;
    explicit RestoreWriters(std::function<bool()> canceled, Progress progress = {});
    RestoreWriters(std::function<bool()> canceled, Progress progress, WorkPool& pool);
    // Waits for every job.
    ~RestoreWriters();
    RestoreWriters(const RestoreWriters&) = delete;
    RestoreWriters& operator=(const RestoreWriters&) = delete;

    // Hands job over (true); it is written on a pool thread or, with none
    // at all, on the caller's.
    bool Submit(std::unique_ptr<Job>& job);
    // Chunks a written file left, to read the next one into (none when there
    // are none): among the last kSpareLookups left, the latest whose largest
    // room holds expected bytes, else the latest. A room that is too small
    // is allocated anew, and then the one given back is what later files
    // find; sizes vary from file to file.
    memory_backup_chunks TakeSpare(std::size_t expected = 0);
    static constexpr std::size_t kSpareLookups = 64;
    // Waits until every job handed over is done; the failed ones.
    std::vector<std::unique_ptr<Job>> Drain();

    // Reads stream's chunks into chunks (reusing the room of those it holds),
    // at most limit bytes; false when the stream fails or holds more (the
    // caller then restores the item itself). expected, the data's size when
    // known, lets a chunk that outgrows the small records grow to it at once
    // instead of doubling (each step a fresh allocation and a copy).
    static bool ReadWhole(file_backup_reader& stream, std::size_t limit,
                          memory_backup_chunks& chunks, std::size_t& bytes,
                          std::size_t expected = 0);

  private:
    class Canceler;
    using Batch = std::vector<std::unique_ptr<Job>>;

    // One pool task: writes the oldest queued batch, if any is left.
    class WriteTask final : public WorkPool::Task {
      public:
        explicit WriteTask(RestoreWriters& owner) : owner_(owner) {}
        void Run() override;

      private:
        RestoreWriters& owner_;
    };

    // Takes the oldest queued batch and writes it here, the lock released
    // meanwhile; false when none is queued.
    bool WriteOneLocked(std::unique_lock<std::mutex>& lock);
    // Queues the batch being gathered and a task for it.
    void Flush();
    // Waits until pred holds, writing queued batches meanwhile and telling
    // progress what big files' writers wrote (the lock is held).
    template <typename Pred>
    void WaitLocked(std::unique_lock<std::mutex>& lock, Pred pred);
    // Tells progress of the bytes written since its last call.
    void ReportProgress();

    std::function<bool()> canceled_;
    Progress progress_;
    std::atomic<std::int64_t> streamed_{0};  // big files' bytes not reported yet
    unsigned source_jobs_ = 0;               // big files queued or being written
    std::mutex mutex_;
    std::condition_variable room_;  // room, or all done, for the submitter
    std::deque<Batch> queue_;
    Batch gathering_;  // the submitter's own, not queued yet
    std::size_t gathered_bytes_ = 0;
    Batch failed_;
    struct Spare {
        memory_backup_chunks chunks;
        std::size_t room = 0;     // of all its strings
        std::size_t largest = 0;  // of one string
    };
    std::vector<Spare> spare_;
    std::size_t spare_bytes_ = 0;  // the room of the spare chunks' strings
    std::size_t in_flight_ = 0;  // bytes gathered, queued or being written
    std::size_t busy_ = 0;       // jobs queued or being written
    WriteTask task_{*this};
    // Last: it waits for the tasks before the rest goes.
    WorkPool::Queue work_;
};

}  // namespace Archive
