// The backup into a new point in time: walks the source tree against the item
// tree of the new point's header (empty for a first point, a copy of the base
// point's tree for an increment), writes the data of every new, changed or
// split item into the data area, then the header, the header offset and the
// signature that close the point (archive/format/format.h, point in time).
//
// Which items are new, changed, unchanged or deleted is the merge's decision
// (archive/backup/merger.h); the backuper acts on the status it finds. Hard links
// are grouped by their inode key: the first member met carries the data, the
// others get their description record only and name the first one as their
// content item. Errors on single items are put to the callback, which answers
// stop, skip (the item with its subtree) or retry.
//
// Why the header never claims what was not written:
//  - an item's data position is taken from the try that succeeded; a failed
//    try writes into a position of its own that is then dropped;
//  - a skipped item leaves no trace of this run: a new one is taken out of
//    the tree, a changed one keeps its earlier position, its parts and the
//    status UNCHANGED with a check value cleared so that the next increment
//    stores it, and a hard-link group whose first member was skipped lets its
//    next member carry the data;
//  - a split file drops the parts of an earlier try (or of its base point)
//    before its parts are written again.
// A run cancelled between items writes the end-of-data chunk and no header
// or tail, and ends with FILE_CANCELED; a run stopped by an error ends where
// the failing item's data ended. Either way the point does not exist for a
// reader, which finds the archive's last complete tail only when the caller
// drops what was written after it (the volume writers do).
//
// Where the work runs: the walk, the merge and the storing of every item on
// the caller's thread; the reading of the walk's next small files on a few
// tasks of the process's work pool (archive/backup/content_readers.h), which
// hand them back in the walk's order, so the archive is the same whichever
// thread read a file; the deflating on the same pool (one pool for every run
// of the process, fair between them).
//
// Execute runs once on the caller's thread; Cancel may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "archive/open/creator.h"
#include "archive/points/activity.h"
#include "archive/points/callbacks.h"
#include "archive/points/header_manager.h"
#include "archive/points/slider.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/file.h"

namespace Archive {

class WorkPool;

// Where a backup's work runs; the defaults suit every caller.
struct BackupThreads {
    static constexpr unsigned kDefaultReaders = ~0u;
    // Tasks that read the walk's next files at once; kDefaultReaders: a few,
    // by the processors; 0: the walk's thread reads every file itself.
    unsigned readers = kDefaultReaders;
    // The pool of the readers and deflaters; null: the process's. Not owned.
    WorkPool* pool = nullptr;
    // Called on the thread that reads a file, once it is looked up and before
    // any of it is read (tests change files there); may be empty.
    std::function<void(i_dir::iterator& entry)> before_read;
};

// Per-item backup flags, passed on to the per-file backup.
inline constexpr unsigned kBackupNoSecurity = 0x1;
inline constexpr unsigned kBackupIgnoreEncryption = 0x2;

class Backuper final : public ActivityImpl<BackupContext> {
  public:
    // target and source (not owned) and callback (may be null) outlive the
    // backuper; dataStart is the archive offset where the data area begins
    // (where target stands); level is the deflate level of both writers.
    Backuper(o_file* target, i_dir* source, std::unique_ptr<Header::Manager> header,
             std::int64_t dataStart, unsigned level, unsigned flags, BackupCallback* callback);
    ~Backuper() override;

    Error Execute() override;

    // Before Execute.
    void SetThreads(BackupThreads threads) { read_options_ = std::move(threads); }

    // The new point's header, as Execute left it.
    const Header::Manager& GetHeader() const noexcept { return *header_; }
    // Bytes of the data area written by the last Execute (0 before).
    std::int64_t GetDataSize() const noexcept { return data_size_; }
    // Bytes the run counted as its total before the walk.
    std::int64_t GetTotal() const noexcept { return total_.load(); }

  private:
    class Run;

    o_file* target_;
    i_dir* source_;
    std::unique_ptr<Header::Manager> header_;
    std::int64_t data_start_;
    unsigned level_;
    unsigned flags_;
    BackupCallback* callback_;
    BackupThreads read_options_;
    std::atomic<std::int64_t> total_{0};
    std::int64_t data_size_ = 0;
};

// The backup of a point prepared by the creator or the appender
// (archive/open/creator.h); it takes the plan's header over.
std::unique_ptr<Backuper> CreateBackuper(BackupPlan& plan, i_dir* source, unsigned flags,
                                         BackupCallback* callback);

}  // namespace Archive
