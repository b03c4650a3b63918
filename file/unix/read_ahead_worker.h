// The thread that reads ahead for the listings made under a ListingReadAhead
// scope (file/listing_read_ahead.h), so that the walk's own thread makes none
// of the calls: a listing hands over the names of the regular files it has
// read, a few at a time (read_ahead_hints), and the worker opens each in the
// listed folder (O_NOFOLLOW and O_NONBLOCK: never through a link, never
// waiting on a pipe or device swapped in since the folder was read), asks the
// kernel to start reading its first kReadAheadBytes (POSIX_FADV_WILLNEED) and
// closes it at once. Failures are ignored: it is a hint, and nothing a
// listing returns depends on it.
//
// Bounded: at most kMaxBatches batches wait; a new one that finds the queue
// full pushes the oldest out (the walk is nearest to its files, or past
// them). Each batch holds a duplicate of its folder's descriptor, shared by
// the batches of one listing and closed with the last of them, so at most
// kMaxBatches + 1 descriptors are held beside one per listing still open.
// The scope owns the worker: it starts the thread, and Stop drops what is
// still queued and joins it; a listing that outlives the scope hands its
// names to nobody. A worker whose thread could not start takes nothing.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/thread.h"

class read_ahead_worker {
  public:
    static constexpr off_t kReadAheadBytes = 256 * 1024;
    static constexpr std::size_t kBatchFiles = 8;
    static constexpr std::size_t kMaxBatches = 64;

    // A folder's descriptor, closed when the last batch of its listing goes.
    class folder {
      public:
        explicit folder(int descriptor) noexcept : descriptor_(descriptor) {}
        ~folder();
        folder(const folder&) = delete;
        folder& operator=(const folder&) = delete;
        int Descriptor() const noexcept { return descriptor_; }

      private:
        int descriptor_;
    };

    // Names of regular files of one folder, each followed by a zero byte.
    struct batch {
        std::shared_ptr<const folder> in;
        std::string names;
    };

    read_ahead_worker();
    ~read_ahead_worker();
    read_ahead_worker(const read_ahead_worker&) = delete;
    read_ahead_worker& operator=(const read_ahead_worker&) = delete;

    // The thread runs and takes batches (until Stop).
    bool Taking() const noexcept;
    // Queues the batch (never waits); dropped once stopped.
    void Submit(batch&& work);
    // Drops what is queued, lets the file at hand finish and joins the
    // thread. Later calls and later batches do nothing.
    void Stop();

  private:
    static unsigned Main(void* self);
    void Loop();
    static void ReadAhead(int folder, const char* name);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<batch> queue_;
    bool stopping_ = false;
    Common::Thread thread_;  // last: starts once the rest is ready
};

// What one listing hands to a worker: the names of its regular files,
// gathered kBatchFiles at a time. Belongs to the listing's thread.
class read_ahead_hints {
  public:
    // Null: no read-ahead (Active() is false).
    explicit read_ahead_hints(std::shared_ptr<read_ahead_worker> worker) noexcept;
    // Flushes.
    ~read_ahead_hints();
    read_ahead_hints(const read_ahead_hints&) = delete;
    read_ahead_hints& operator=(const read_ahead_hints&) = delete;

    bool Active() const noexcept { return worker_ != nullptr; }
    // A regular file named in the folder held by descriptor (borrowed; the
    // same folder for every name of this object): it is duplicated at the
    // first name. A full batch goes to the worker.
    void Add(int descriptor, std::string_view name);
    // Hands over the names gathered so far.
    void Flush();

  private:
    std::shared_ptr<read_ahead_worker> worker_;
    std::shared_ptr<const read_ahead_worker::folder> folder_;
    read_ahead_worker::batch batch_;
    std::size_t files_ = 0;
};
