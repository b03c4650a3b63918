// The readers of the backup's walk: while the walk's thread stores one item,
// tasks of the work pool (archive/data_area/work_pool.h) read the next small
// files of the walk, each into memory as its whole per-file stream
// (BackupFile, file/backup_file.h, into a recorder). The walk's thread then
// takes each one in the walk's order and plays it into the data area as if
// it had read the file itself: the same chunks in the same blocks, the same
// progress, the same warnings (held back by the reader, raised by the walk's
// thread) and the same error, which the walk puts to its callback as always.
// A retry reads on the walk's thread again.
//
// Which files: only what the tree lets another thread back up
// (concurrent_backup_ioctl, file/ioctl_requests.h: the local tree and the
// selection over it say yes; a tree that does not know the question reads on
// the walk's thread), regular files of at most kMaxFileBytes as the walk saw
// them. A reader opens the file through its own clone of the walk's
// directory, relative to the folder that directory holds, without following
// a link (the local tree's rule for every file it opens).
//
// Memory: the files being read or waiting to be taken hold at most kMaxBytes
// in all. Each is counted at its size as listed plus kSlackBytes when its
// read starts (the walk stops reading ahead when that does not fit); a file
// that grew past its room takes more from what is left, and one that finds
// none is dropped from memory and read again by the walk's thread, as
// without readers (the one case where a warning may differ: that second
// read compares the file with itself, not with the walk's listing).
//
// Hand-offs: reads go to the pool in batches (up to kBatchReads files or
// kBatchBytes of listed size, one pool task each), not one task per file: a
// file of a few KiB is read in less time than a hand-off's locking and
// wake-up costs. A task reads its batch in order; a read the walk needs
// before it was handed over sends the batch off first.
//
// Threads: Start, Settle and the destructor belong to the walk's thread. A
// read the pool has not begun when the walk needs it runs on the walk's
// thread, so the walk never waits for a pool busy with other runs' work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"
#include "archive/item_data/chunk_writers.h"
#include "common/error.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/file_backup.h"
#include "file/identifier.h"

namespace Archive {

// Called on the thread that reads an item, once it has looked the item up
// and before it reads anything of it (BackupThreads::before_read).
using BeforeContentRead = std::function<void(i_dir::iterator& entry)>;

// One chunk of an item's per-file stream as a reader recorded it: its kind
// and how many blocks it was written in (ContentRead::blocks, after those of
// the chunks before it).
struct RecordedChunk {
    char kind = 0;
    std::size_t blocks = 0;
};

// What a read left for the walk's thread.
struct ContentRead {
    bool found = false;       // the look-up found the item
    std::int64_t size = 0;    // its size as looked up
    bool overflowed = false;  // it outgrew its room: read it again
    Common::Error error;      // BackupFile's
    // The stream: its chunks, the lengths of their blocks one after the
    // other, and their bytes one after the other (a few allocations per file,
    // which the walk's thread frees).
    std::vector<RecordedChunk> chunks;
    std::vector<unsigned> blocks;
    std::string bytes;
    std::vector<std::u16string> warnings;
};

// Plays a recorded stream into writer: the same chunks and blocks, each
// chunk written whole; cancel polled before each data chunk and its progress
// told after it through callback (may be null); the first error, or the
// recorded one after the last chunk.
[[nodiscard]] Common::Error PlayRecorded(const ContentRead& read, ItemDataWriter& writer,
                                         backup_callback* callback);

class ContentReaders {
  public:
    static constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 20;
    static constexpr std::int64_t kSlackBytes = std::int64_t{64} << 10;
    static constexpr std::int64_t kMaxBytes = std::int64_t{32} << 20;
    // A batch goes to the pool at this many reads or this listed size. Each
    // batch may wake a sleeping pool thread, a system call on the walk's
    // thread: with 8 reads and 256 KiB per batch those wake-ups took a tenth
    // of the walk's thread on a tree of small files (bench/README.md).
    static constexpr std::size_t kBatchReads = 32;
    static constexpr std::int64_t kBatchBytes = std::int64_t{1} << 20;
    // Readers when the caller asks for the default: one fewer than the
    // processors, at most eight (the walk's thread needs one; the deflaters
    // share the pool with them).
    static unsigned DefaultReaders() noexcept;

    class Read;

    // readers: at most this many reads at once (0: none, every Start is
    // refused); flags: the per-file backup's (backup_file_params::flags);
    // cancel: polled by the readers (GetCanceled only; it must be thread-safe).
    ContentReaders(WorkPool& pool, unsigned readers, std::uint32_t flags,
                   const backup_callback& cancel, BeforeContentRead beforeRead);
    // Waits for every read begun.
    ~ContentReaders();
    ContentReaders(const ContentReaders&) = delete;
    ContentReaders& operator=(const ContentReaders&) = delete;

    bool Enabled() const noexcept { return readers_ != 0; }
    // Whether a file of size bytes is one to read ahead and the room for it
    // is free now.
    bool Takes(std::int64_t size) const noexcept;
    // Reads the item of dir (both taken over) on the pool; null when the
    // reader cannot be made (the walk's thread reads it).
    std::shared_ptr<Read> Start(std::unique_ptr<i_dir> dir, std::unique_ptr<file_identifier> item,
                                std::int64_t size);
    // Waits for the read (runs it here when it has not begun): its result,
    // which lives as long as the read. The read's room is free again when
    // the last reference to it goes.
    ContentRead& Settle(Read& read);

  private:
    class Task;
    class Canceler;

    // Sends the batch gathered so far to the pool.
    void HandOver();
    // Claims the read and runs it, unless another thread has claimed it.
    void Run(Read& read);
    void Finish(Read& read);
    // Sets bytes more aside when the reserve has room for them.
    bool Reserve(std::int64_t bytes) noexcept;

    const unsigned readers_;
    const std::uint32_t flags_;
    const backup_callback& cancel_;
    const BeforeContentRead before_read_;
    std::atomic<std::int64_t> reserved_{0};
    std::atomic<bool> stopping_{false};
    // Started and not handed to the pool yet (the walk's thread only).
    std::vector<std::shared_ptr<Read>> gathering_;
    std::int64_t gathering_bytes_ = 0;
    // Last: it drains before the rest goes.
    std::unique_ptr<WorkPool::Queue> queue_;
};

}  // namespace Archive
