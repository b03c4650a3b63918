// The workers of a ListingPrefetch (file/listing_prefetch.h) and what the
// walk's thread asks of them.
//
// Order: the walk goes depth first in listing order, so the folders to read
// wait on a stack, the children of a folder pushed so that its first
// subfolder comes next: the workers read the folders the walk reaches next,
// a few ahead of it, rather than a whole level at a time.
//
// Take (the walk's thread, for the folder it is about to list): a record
// already read is handed over; a folder a worker is reading is waited for
// (that costs less than reading it twice); any other folder is read there
// and then on the walk's thread, the same way a worker reads it, and its
// subfolders queued, so the workers are seeded by the walk's own reads.
//
// Bounds: the records read and not yet taken, plus what the memo holds (as
// the walk last told), stay within the memo's budget; a folder that would
// pass it is dropped and the workers stop. At most kMaxQueued folders wait
// and at most kMaxHeld folders stay open for their waiting subfolders; past
// either a folder's subfolders are not queued (the walk reads them, and
// queues theirs).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/thread.h"
#include "file/listing_memo.h"

class posix_dir_handle;

class listing_prefetcher {
  public:
    static constexpr std::size_t kMaxQueued = 4096;
    static constexpr std::size_t kMaxHeld = 128;

    // Workers for the listings recorded into memo (kept only to tell which
    // memo, and its budget: never read or written here).
    listing_prefetcher(std::shared_ptr<const ListingMemo> memo, unsigned workers);
    // Stops.
    ~listing_prefetcher();
    listing_prefetcher(const listing_prefetcher&) = delete;
    listing_prefetcher& operator=(const listing_prefetcher&) = delete;

    // At least one worker runs, and there is room left.
    bool Running() const;
    const ListingMemo* Memo() const noexcept { return memo_.get(); }

    // The whole record of the held folder, whose status was just read:
    // prefetched, or read now on this thread (only then is the folder
    // opened). memo_used is what the memo holds now. Null when the walk
    // should read the folder as without a prefetch (stopped, no room, or the
    // read failed: the walk's own read reports why).
    std::shared_ptr<ListingMemo::Folder> Take(posix_dir_handle& held, const struct stat& status,
                                              std::size_t memo_used);

    // Waits until no folder waits to be read or is being read.
    void Settle();
    // A record of the folder with this identity waits to be taken.
    bool Holds(dev_t device, ino_t inode) const;

    // Drops what waits, lets the folders at hand finish and joins the
    // workers. Later calls do nothing.
    void Stop();

  private:
    using Key = ListingMemo::FolderKey;
    using KeyHash = ListingMemo::FolderKeyHash;
    // A folder's open descriptor, kept while subfolders of it wait.
    class held_folder {
      public:
        held_folder(int descriptor, std::atomic<std::size_t>& count) noexcept;
        ~held_folder();
        held_folder(const held_folder&) = delete;
        held_folder& operator=(const held_folder&) = delete;
        int Descriptor() const noexcept { return descriptor_; }

      private:
        int descriptor_;
        std::atomic<std::size_t>& count_;
    };
    // A subfolder to read: its name in a held folder, and the identity its
    // status gave.
    struct waiting {
        std::shared_ptr<const held_folder> in;
        std::string name;
        Key key;
    };
    enum class state { kQueued, kReading, kRead };
    struct slot {
        state now = state::kQueued;
        std::shared_ptr<ListingMemo::Folder> record;
    };
    // Why Read made no record.
    enum class outcome { kRead, kFailed, kTooBig };

    // The open folder, kept; null (and closed) when that fails.
    std::shared_ptr<const held_folder> Hold(int descriptor);
    static unsigned Main(void* self);
    void Loop();
    // Reads the folder open at in (status: its own) into a whole record of at
    // most room bytes, and lists its subfolders into children.
    outcome Read(const std::shared_ptr<const held_folder>& in, const struct stat& status,
                 std::size_t room, std::shared_ptr<ListingMemo::Folder>& record,
                 std::vector<waiting>& children);
    outcome ReadRows(const std::shared_ptr<const held_folder>& in, const struct stat& status,
                     std::size_t room, std::shared_ptr<ListingMemo::Folder>& record,
                     std::vector<waiting>& children);
    // Under the lock: queues the subfolders not yet known, first one on top.
    void Queue(std::vector<waiting>& children);
    // Under the lock: the bytes a new record may take.
    std::size_t Room() const noexcept;

    const std::shared_ptr<const ListingMemo> memo_;
    const std::size_t budget_;
    mutable std::mutex lock_;
    std::condition_variable wake_;  // a worker: work or stop
    std::condition_variable read_;  // the walk: a folder read
    std::vector<waiting> stack_;
    std::unordered_map<Key, slot, KeyHash> slots_;
    std::size_t waiting_bytes_ = 0;  // records read and not taken
    std::size_t reading_ = 0;        // folders the workers have at hand
    std::size_t memo_used_ = 0;
    bool full_ = false;
    bool stopping_ = false;
    std::atomic<std::size_t> held_{0};
    std::vector<std::unique_ptr<Common::Thread>> threads_;  // last: start once the rest is ready
};
