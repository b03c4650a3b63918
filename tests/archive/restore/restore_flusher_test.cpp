// The restore's flusher: every file taken is flushed (its writes started
// first) by the time Wait returns, also past the bound of open files; the
// first failure is answered; a dropped run's files are closed unflushed; on
// a pool whose threads are all held up, a full taker and Wait flush on their
// own thread instead of waiting for the pool; the flushes in flight are
// bounded by the flusher, not by the processor count; when little else
// waits to be written, files on the target's volume are closed at once and
// synced with the volume, during the run and at the wait, and a failed sync
// fails the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "archive/data_area/work_pool.h"
#include "archive/restore/restore_flusher.h"
#include "common/system.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "tests/file/memory_file.h"
#include "tests/archive/support/pool_hold.h"

namespace {

using Archive::RestoreFlusher;

struct Counts {
    std::atomic<int> started{0};
    std::atomic<int> flushed{0};
    std::atomic<int> closed{0};
    std::atomic<int> failing{-1};  // the file whose flush fails
};

// A file that counts the flush requests it gets and its close.
class CountingFile final : public file_test::memory_file {
  public:
    CountingFile(Counts& counts, int number) : counts_(counts), number_(number) {}
    ~CountingFile() override { ++counts_.closed; }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != flush_data_ioctl::kTag) {
            memory_file::IOCTL(request);
            return;
        }
        if (static_cast<flush_data_ioctl&>(request).start != 0) {
            ++counts_.started;
            return;
        }
        if (number_ == counts_.failing) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
            return;
        }
        ++counts_.flushed;
    }

  private:
    Counts& counts_;
    int number_;
};

TEST(RestoreFlusher, EveryFileTakenIsFlushedByTheTimeWaitReturns) {
    for (const int files : {1, static_cast<int>(RestoreFlusher::kMaxOpenFiles) * 3 + 5}) {
        SCOPED_TRACE(files);
        Counts counts;
        RestoreFlusher flusher;
        for (int i = 0; i < files; ++i) {
            flusher.TakeWritten(std::make_unique<CountingFile>(counts, i), 100);
        }
        EXPECT_EQ(flusher.Wait().Code(), 0u);
        EXPECT_EQ(counts.flushed, files);
        EXPECT_EQ(counts.started, files);
        EXPECT_EQ(counts.closed, files);
        // More after a wait are flushed by the next one.
        flusher.TakeWritten(std::make_unique<CountingFile>(counts, files), 100);
        EXPECT_EQ(flusher.Wait().Code(), 0u);
        EXPECT_EQ(counts.flushed, files + 1);
    }
}

TEST(RestoreFlusher, TheFirstFailureIsAnsweredByEveryLaterWait) {
    Counts counts;
    counts.failing = 3;
    RestoreFlusher flusher;
    for (int i = 0; i < 40; ++i) {
        flusher.TakeWritten(std::make_unique<CountingFile>(counts, i), 0);
    }
    EXPECT_EQ(flusher.Wait().Code(), FILE_WRITE_ERROR);
    flusher.TakeWritten(std::make_unique<CountingFile>(counts, 99), 0);
    EXPECT_EQ(flusher.Wait().Code(), FILE_WRITE_ERROR);
    EXPECT_EQ(counts.closed, 41);
}

TEST(RestoreFlusher, DroppedFilesAreClosedWithoutAFlush) {
    Counts counts;
    {
        RestoreFlusher flusher;
        // Fewer than a batch: they wait to be gathered, and go unflushed.
        const int files = static_cast<int>(RestoreFlusher::kBatchFiles) - 1;
        for (int i = 0; i < files; ++i) {
            flusher.TakeWritten(std::make_unique<CountingFile>(counts, i), 0);
        }
        flusher.Drop();
        EXPECT_EQ(counts.closed, files);
        EXPECT_EQ(counts.flushed, 0);
        EXPECT_EQ(flusher.Wait().Code(), 0u);
    }
    EXPECT_EQ(counts.flushed, 0);
}

// A writer's task hands its files over on a pool thread: if the flusher only
// waited for the pool, a full taker would wait for batches queued behind the
// very threads that wait.
TEST(RestoreFlusher, FlushesOnItsOwnThreadWhileThePoolIsHeldUp) {
    Archive::WorkPool pool(1);
    archive_test::PoolHold blocker;
    Archive::WorkPool::Queue other(pool, 1);
    other.Submit(&blocker);
    blocker.AwaitRunning();
    Counts counts;
    {
        RestoreFlusher flusher(pool);
        const int files = static_cast<int>(RestoreFlusher::kMaxOpenFiles) * 2 + 1;
        for (int i = 0; i < files; ++i) {
            flusher.TakeWritten(std::make_unique<CountingFile>(counts, i), 100);
        }
        EXPECT_EQ(flusher.Wait().Code(), 0u);
        EXPECT_EQ(counts.flushed, files);
        EXPECT_EQ(counts.closed, files);
        blocker.Open();
    }
    EXPECT_EQ(pool.MostRunning(), 1u);
}

// A flush that waits until `want` flushes wait at once, or until one of them
// gave up (then none waits any more).
struct FlushGate {
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    int most = 0;
    int want = 0;
    bool open = false;

    void Pass() {
        std::unique_lock<std::mutex> hold(lock);
        most = std::max(most, ++waiting);
        if (waiting >= want) {
            open = true;
        }
        changed.notify_all();
        if (!changed.wait_for(hold, std::chrono::seconds(3), [this] { return open; })) {
            open = true;
            changed.notify_all();
        }
        --waiting;
    }
};

class FlushGatedFile final : public file_test::memory_file {
  public:
    explicit FlushGatedFile(FlushGate& gate) : gate_(gate) {}
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == flush_data_ioctl::kTag &&
            static_cast<flush_data_ioctl&>(request).start == 0) {
            gate_.Pass();
            return;
        }
        memory_file::IOCTL(request);
    }

  private:
    FlushGate& gate_;
};

// A flush waits for the device, not for a processor: a run's batches are
// flushed kThreads at once on any machine, however few processors it has.
TEST(RestoreFlusher, BatchesFlushAtOnceBeyondTheProcessorCount) {
    FlushGate gate;
    gate.want = static_cast<int>(RestoreFlusher::kThreads);
    if (static_cast<int>(Common::GetNumberOfProcessors()) + 1 >= gate.want) {
        GTEST_SKIP() << "as many processors as flushing threads: the two bounds look alike";
    }
    {
        RestoreFlusher flusher;
        const std::size_t files = RestoreFlusher::kThreads * RestoreFlusher::kBatchFiles;
        for (std::size_t i = 0; i < files; ++i) {
            flusher.TakeWritten(std::make_unique<FlushGatedFile>(gate), 100);
        }
        EXPECT_EQ(flusher.Wait().Code(), 0u);
    }
    EXPECT_GE(gate.most, gate.want);
}

// The system's written data, as a restore's volume syncs see it.
Archive::VolumeSync::DirtyProbe DirtyAs(long long bytes) {
    return [bytes](long long& dirty) {
        dirty = bytes;
        return Common::Error();
    };
}

// The target's volume for SyncVolumeAtWait: it tells volume 7 and counts
// the syncs asked of it; a sync may fail.
struct VolumeHandleLog {
    std::atomic<int> syncs{0};
    bool fails = false;
    bool query_fails = false;
};

class VolumeHandle final : public file_test::memory_file {
  public:
    explicit VolumeHandle(VolumeHandleLog& log) : log_(log) {}
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != sync_volume_ioctl::kTag) {
            memory_file::IOCTL(request);
            return;
        }
        auto& sync = static_cast<sync_volume_ioctl&>(request);
        if (sync.query != 0) {
            if (log_.query_fails) {
                SetError(LINE_TAG, FILE_UNSUPPORTED);
            } else {
                sync.volume = 7;
            }
            return;
        }
        ++log_.syncs;
        if (log_.fails) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
        }
    }

  private:
    VolumeHandleLog& log_;
};

class ClosedOnVolumeFile final : public file_test::memory_file {
  public:
    ClosedOnVolumeFile(Counts& counts, std::uint64_t volume) : counts_(counts), volume_(volume) {}
    ~ClosedOnVolumeFile() override { ++counts_.closed; }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == get_open_file_state_ioctl::kTag) {
            static_cast<get_open_file_state_ioctl&>(request).volume = volume_;
        } else if (request.tag == flush_data_ioctl::kTag) {
            const auto& flush = static_cast<flush_data_ioctl&>(request);
            if (flush.start != 0) {
                ++counts_.started;
            } else {
                ++counts_.flushed;
            }
        } else {
            memory_file::IOCTL(request);
        }
    }

  private:
    Counts& counts_;
    std::uint64_t volume_;
};

TEST(RestoreFlusher, FilesOnTheTargetsVolumeAreClosedAtOnceAndSyncedWithIt) {
    const int many = static_cast<int>(RestoreFlusher::kSyncFiles) * 2 + 1;
    const struct Case {
        const char* name = "";
        int files = 10;
        std::uint64_t volume = 7;  // the files'
        long long others_dirty = 0;
        bool sync_fails = false;
        bool query_fails = false;
        bool deferred = true;
        int least_syncs = 1;  // of the volume, by the end of Wait
        unsigned code = 0;
    } cases[] = {
        {.name = "a few files: one sync at the wait"},
        {.name = "many files: synced while they come too", .files = many, .least_syncs = 2},
        {.name = "the volume's sync failed", .sync_fails = true, .code = FILE_WRITE_ERROR},
        {.name = "others' data waits: a flush per file",
         .others_dirty = Archive::VolumeSync::kQuietBytes * 2,
         .deferred = false,
         .least_syncs = 0},
        {.name = "files on another volume", .volume = 8, .deferred = false, .least_syncs = 0},
        {.name = "a target that tells no volume", .query_fails = true, .deferred = false,
         .least_syncs = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Archive::VolumeSync volumes(DirtyAs(c.others_dirty));
        VolumeHandleLog log;
        log.fails = c.sync_fails;
        log.query_fails = c.query_fails;
        Counts counts;
        RestoreFlusher flusher(RestoreFlusher::IoPool(), volumes);
        flusher.SyncVolumeAtWait(std::make_unique<VolumeHandle>(log));
        for (int i = 0; i < c.files; ++i) {
            flusher.TakeWritten(std::make_unique<ClosedOnVolumeFile>(counts, c.volume), 100);
        }
        if (c.deferred) {
            // Closed as they came, nothing flushed on its own.
            EXPECT_EQ(counts.closed, c.files);
            EXPECT_EQ(counts.started + counts.flushed, 0);
        }
        EXPECT_EQ(flusher.Wait().Code(), c.code);
        EXPECT_EQ(counts.closed, c.files);
        if (c.deferred) {
            EXPECT_GE(log.syncs, c.least_syncs);
            EXPECT_EQ(counts.flushed, 0);
        } else {
            EXPECT_EQ(log.syncs, 0);
            EXPECT_EQ(counts.flushed, c.files);
        }
        if (c.code != 0) {
            // Answered again, without another sync.
            const int syncs = log.syncs;
            EXPECT_EQ(flusher.Wait().Code(), c.code);
            EXPECT_EQ(log.syncs, syncs);
            continue;
        }
        // Files after a wait wait for a sync of their own.
        const int syncs = log.syncs;
        flusher.TakeWritten(std::make_unique<ClosedOnVolumeFile>(counts, c.volume), 100);
        EXPECT_EQ(flusher.Wait().Code(), 0u);
        EXPECT_EQ(log.syncs, c.deferred ? syncs + 1 : 0);
    }
}

TEST(RestoreFlusher, ADroppedRunsFilesWaitForNoSync) {
    Archive::VolumeSync volumes(DirtyAs(0));
    VolumeHandleLog log;
    Counts counts;
    RestoreFlusher flusher(RestoreFlusher::IoPool(), volumes);
    flusher.SyncVolumeAtWait(std::make_unique<VolumeHandle>(log));
    for (int i = 0; i < 5; ++i) {
        flusher.TakeWritten(std::make_unique<ClosedOnVolumeFile>(counts, 7), 100);
    }
    flusher.Drop();
    EXPECT_EQ(flusher.Wait().Code(), 0u);
    EXPECT_EQ(log.syncs, 0);
    EXPECT_EQ(counts.closed, 5);
}

}  // namespace
