// One archive file read by several threads: the restore's read cache
// (archive/data_area/cached_file.h) through a handle of its own (SharedSource::View)
// and the stream read-ahead (archive/data_area/stream_prefetch.h) through ReadAt.
//
// Both read the same region of the archive at about the same time, in small
// pieces and each from its own position, so passing every piece to the
// source would move the source back and forth between the readers: every
// turn is a seek, and when the archive lies on another node every seek is a
// round trip. The source is therefore read in blocks of up to kBlockBytes
// (the read-ahead's from a block boundary, the View's from its position, so
// that a failure before it cannot reach it), and the last kBlocks blocks are
// kept; both readers take their pieces from the kept blocks, and the source,
// read by one block after the other, seeks only now and then.
// Archive bytes never change while a restore reads them, so a kept block
// stays valid for the source's life.
//
// Read-ahead: when a reader takes bytes of a kept block and one of the
// kAheadBlocks blocks behind it is not kept, a task of the source loads the
// first missing one and goes on block after block up to that depth, so that
// the readers, which inflate what they read, do not wait for the source at
// every block (on another node a block is a round trip, and the node's
// medium may be slow to start). The source is then read while the readers
// inflate, not in turns with them. It never reads beyond the volumes that
// were open when the block before it was loaded, stops at the first block it
// cannot read, and drops its own failures (a reader meets them where it reads
// those bytes). Its blocks are among the kBlocks kept, so memory stays as it
// was; kAheadBlocks is well below kBlocks so that what the readers still use
// is not pushed out. Stop ends it.
//
// The task runs on the process's pool for work that waits for the device
// (WorkPool::Io, shared with the restore's flushes), one at a time per
// source, and returns when no reader wants a block, so ten restores at once
// hold no waiting thread each. It is only offered: with no thread of the
// pool to run it, the source is read by the readers alone, never by a
// reader on behalf of the read-ahead. A reader hands its wish to the pool
// only after it let go of both locks, as the task takes them.
//
// Locks: one for the source (its position and error are shared state, so
// every call to it goes under this lock, and each handle keeps its own
// position), one for the kept blocks. A reader that finds its bytes kept
// takes only the second, and does not wait for a block that another reader
// is loading elsewhere. A reader waiting for the source goes before the
// read-ahead's next block.
//
// The read-ahead must never change what the restore itself sees: ReadAt reads
// only inside the volumes the source has open now (it never makes a volume
// set open or ask for another volume), and a failure it caused is taken back
// off the source, so that the reader meets it again, if at all, where it
// reads those bytes itself. A block the View loads stays inside the volume
// that holds its position and the open volumes behind it, so it opens no
// volume that the View's own read would not open; a failure beyond the bytes
// the View asked for is taken back off the source too, and the View meets it
// when it reads there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "archive/data_area/work_pool.h"
#include "file/file.h"

namespace Archive {

class SharedSource {
  public:
    static constexpr unsigned kBlockBytes = 1u << 20;
    // A View's own block (Blocks::kOwn): larger, since such a View reads a
    // long stretch beside other readers, and each of its blocks then begins
    // with a seek (on a backup node, a request of its own).
    static constexpr unsigned kOwnBlockBytes = 4u << 20;
    static constexpr unsigned kBlocks = 16;
    static constexpr unsigned kAheadBlocks = 4;

    // source (not owned) outlives this object and its views; the read-ahead
    // runs on pool (WorkPool::Io by default).
    explicit SharedSource(ri_file* source);
    SharedSource(ri_file* source, WorkPool& pool);
    ~SharedSource();
    SharedSource(const SharedSource&) = delete;
    SharedSource& operator=(const SharedSource&) = delete;

    // At most size bytes from offset on, never beyond the end of the open
    // volumes that hold offset; got 0 at the end, false on a failure (the
    // source is left as it was).
    [[nodiscard]] bool ReadAt(std::int64_t offset, void* buffer, unsigned size, unsigned& got);

    // Ends the read-ahead for good (takes back its task if not started) and
    // waits for a block it is loading; the
    // source is then read only by the readers' own reads. The source's owner
    // calls it before it uses the source itself again.
    void Stop();

    // Where a View's bytes are kept: among the source's kept blocks, with
    // their read-ahead, or in one block of the View's own, read when the
    // View needs it and wishing for no read-ahead. The second is for a
    // reader that goes through a long stretch of the archive by itself (a
    // big file's writer beside the restore's walk): among the kept blocks,
    // several such readers and their read-ahead push each other's blocks out
    // before they are read, and the archive is read twice or more.
    enum class Blocks { kShared, kOwn };

    // A handle of its own over the shared source: what it reads and its
    // failures are its own, its position too.
    class View final : public ri_file {
      public:
        explicit View(SharedSource& owner, Blocks blocks = Blocks::kShared)
            : owner_(owner), own_(blocks == Blocks::kOwn) {}
        using i_file::Read;
        void Read(void* buffer, unsigned size, unsigned& got) override;
        file_off_t Seek(file_off_t position) override;
        file_off_t SeekRel(file_off_t offset) override;
        file_off_t SeekEnd(file_off_t offset) override;
        void IOCTL(ioctl_argument& request) override;

      private:
        // Moves a failure of the source into this handle.
        void TakeError();
        // Copies from the own block what it holds at the position on.
        unsigned TakeOwn(unsigned char* out, unsigned size);
        // Reads [start, end) into the own block; the bytes read. The source's
        // error, if any, is left for the caller. Under source_mutex_.
        unsigned LoadOwn(std::int64_t start, std::int64_t end);

        SharedSource& owner_;
        file_off_t position_ = 0;
        const bool own_;
        std::unique_ptr<unsigned char[]> block_;  // Blocks::kOwn: kOwnBlockBytes, made when first used
        std::int64_t block_start_ = 0;
        unsigned block_size_ = 0;
    };

  private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;  // kBlockBytes of room, made when first used
        std::int64_t start = 0;
        unsigned size = 0;  // 0: the slot is free
        std::uint64_t used = 0;
        std::int64_t limit = 0;  // the end of the volumes open when it was loaded
    };
    enum class Bounds { kKnown, kEnd, kFailed };

    // A reader's call: a wish for the read-ahead that Serve made is handed
    // to the pool when it ends, after every lock the reader took is let go
    // (declared before them).
    class Kick {
      public:
        explicit Kick(SharedSource& owner) : owner_(owner) {}
        ~Kick() {
            if (wanted) {
                owner_.StartAhead();
            }
        }
        Kick(const Kick&) = delete;
        Kick& operator=(const Kick&) = delete;
        bool wanted = false;

      private:
        SharedSource& owner_;
    };
    class AheadTask final : public WorkPool::Task {
      public:
        explicit AheadTask(SharedSource& owner) : owner_(owner) {}
        void Run() override { owner_.LoadAhead(); }

      private:
        SharedSource& owner_;
    };

    // Copies what a kept block holds from offset on, at most size bytes; 0
    // when no block holds offset. Asks for the first block missing behind
    // the one it served, kAheadBlocks deep; kick.wanted when the task must
    // be started for it. Under cache_mutex_.
    unsigned Serve(std::int64_t offset, void* buffer, unsigned size, Kick& kick);
    // Serve under cache_mutex_.
    unsigned Take(std::int64_t offset, void* buffer, unsigned size, Kick& kick);
    // The kept block that holds offset, or null.
    const Block* Holder(std::int64_t offset) const;
    bool Kept(std::int64_t offset) const { return Holder(offset) != nullptr; }
    // The bytes a block loaded for offset holds, [start, end): kBlockBytes
    // (a View's own: kOwnBlockBytes) at most, from offset on, or from the block boundary before it when aligned
    // (readers that start near each other then share one block); never
    // outside the open volumes around offset (their end in limit), and,
    // unless for a View's own block (own), never bytes a kept block holds.
    // Under source_mutex_; a failure of the bounds request is taken off the
    // source.
    Bounds BlockRange(std::int64_t offset, bool aligned, std::int64_t& start, std::int64_t& end,
                      std::int64_t& limit, bool own = false);
    // Reads [offset, end), at most capacity bytes, into room (made with that
    // capacity when missing); the bytes read. The source's error, if any, is
    // left for the caller. Under source_mutex_.
    unsigned ReadBlock(std::unique_ptr<unsigned char[]>& room, unsigned capacity,
                       std::int64_t offset, std::int64_t end);
    // Reads [offset, end) into a block and keeps it; the bytes read. The
    // source's error, if any, is left for the caller. Under source_mutex_.
    unsigned Load(std::int64_t offset, std::int64_t end, std::int64_t limit);
    // Offers the task to the pool; without a thread there, the wish is
    // dropped.
    void StartAhead();
    // The task: loads what is wished for, then returns.
    void LoadAhead();

    std::mutex source_mutex_;  // source_: its position and error; spare_
    std::mutex cache_mutex_;   // blocks_ and clock_
    ri_file* source_;
    Block blocks_[kBlocks];
    std::unique_ptr<unsigned char[]> spare_;  // where the next block is read
    std::uint64_t clock_ = 0;
    // The read-ahead (under cache_mutex_): the block wanted next (-1: none),
    // where it must end at the latest and how many blocks to load from there.
    std::int64_t ahead_ = -1;
    std::int64_t ahead_limit_ = 0;
    unsigned ahead_depth_ = 0;
    std::int64_t ahead_tried_ = -1;  // the block the loader went for last
    bool ahead_busy_ = false;        // the task is offered or running
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // stop_, read without the lock
    // Readers waiting for source_mutex_: the read-ahead lets them go first.
    std::atomic<unsigned> readers_waiting_{0};
    AheadTask ahead_task_{*this};
    WorkPool::Queue ahead_queue_;  // last: gone, with its task, before the rest
};

}  // namespace Archive
