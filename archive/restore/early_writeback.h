// Starts a restore's writes towards the medium while the restore goes on.
//
// A restore that leaves durability to its caller (file_durability::
// caller_syncs) makes its run durable with a sync of the target's volume at
// the commit. Done only then, that sync waits for every byte the run wrote:
// on a disk that takes a quarter of a second for 80 MB, that is as long as
// the whole walk of a tree of small files. The kernel itself starts writing
// dirty pages only after half a minute or a tenth of the memory, so nothing
// of it overlaps the walk by itself.
//
// This thread syncs the volume each time the walk has written enough since
// the last sync, so that the commit's own sync finds little left. Its syncs
// are only a head start: the commit's sync is still the one that makes the
// run durable, and it is the one that reports. A failed early sync is
// therefore ignored.
//
// Wrote is called by the restore's thread; Stop, or the destructor, ends and
// joins the thread from that thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/thread.h"
#include "file/dir.h"

namespace Archive {

class EarlyWriteback {
  public:
    // A sync is due after this many bytes, or this many items, since the
    // last one began.
    static constexpr std::int64_t kBytesPerSync = std::int64_t{4} << 20;
    static constexpr std::int64_t kItemsPerSync = 1024;

    // volume is the thread's own handle of a folder on the target's volume.
    explicit EarlyWriteback(std::unique_ptr<rio_dir> volume);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // One item, of bytes bytes, was written or handed to a writer.
    void Wrote(std::int64_t bytes);
    // Ends the thread, after the sync it may be in.
    void Stop();
    // The syncs begun so far.
    unsigned Syncs();

  private:
    static unsigned Run(void* self);
    void Work();

    std::unique_ptr<rio_dir> volume_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::int64_t bytes_ = 0;  // since the last sync began
    std::int64_t items_ = 0;
    bool due_ = false;
    bool stop_ = false;
    unsigned syncs_ = 0;
    std::unique_ptr<Common::Thread> thread_;
};

}  // namespace Archive
