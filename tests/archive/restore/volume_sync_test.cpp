// The shared sync of a volume: a caller returns only after a sync that began
// after its call has ended; callers that wait together share one sync, run
// through the file of the one that waited longest; a failed sync answers its
// own callers and no later ones; whether a sync pays follows the system's
// dirty data beyond the callers' own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/restore/volume_sync.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "tests/file/memory_file.h"

namespace {

using Archive::VolumeSync;

struct SyncLog {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    // The first sync waits here until the test opens it.
    std::mutex lock;
    std::condition_variable changed;
    bool hold_first = false;
    bool open = false;
};

class SyncingFile final : public file_test::memory_file {
  public:
    SyncingFile(SyncLog& log, bool fails = false) : log_(log), fails_(fails) {}
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != sync_volume_ioctl::kTag) {
            memory_file::IOCTL(request);
            return;
        }
        const int number = ++log_.started;
        ++syncs;
        if (number == 1 && log_.hold_first) {
            std::unique_lock<std::mutex> hold(log_.lock);
            log_.changed.wait(hold, [this] { return log_.open; });
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (fails_) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
        }
        ++log_.ended;
    }
    std::atomic<int> syncs{0};

  private:
    SyncLog& log_;
    bool fails_;
};

VolumeSync::DirtyProbe Dirty(long long bytes) {
    return [bytes](long long& dirty) {
        dirty = bytes;
        return Common::Error();
    };
}

TEST(VolumeSync, EveryCallerReturnsAfterASyncThatBeganAfterItsCall) {
    VolumeSync volumes(Dirty(0));
    SyncLog log;
    std::atomic<int> early{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            SyncingFile file(log);
            for (int i = 0; i < 40; ++i) {
                // Syncs of a volume run one after another: the one numbered
                // after those begun by now has to have ended.
                const int begun = log.started.load();
                if (volumes.Sync(7, file).Code() != 0 || log.ended.load() < begun + 1) {
                    ++early;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(early, 0);
    EXPECT_EQ(volumes.Waiting(7), 0u);
}

TEST(VolumeSync, CallersThatWaitTogetherShareOneSyncAndOnlyTheirOwnFailure) {
    VolumeSync volumes(Dirty(0));
    SyncLog log;
    log.hold_first = true;
    SyncingFile first(log, /*fails=*/true);
    std::vector<std::unique_ptr<SyncingFile>> later;
    for (int i = 0; i < 5; ++i) {
        later.push_back(std::make_unique<SyncingFile>(log));
    }
    unsigned first_code = 0;
    std::thread runner([&] { first_code = volumes.Sync(7, first).Code(); });
    while (log.started.load() == 0) {
        std::this_thread::yield();
    }
    std::vector<unsigned> codes(later.size(), 99);
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < later.size(); ++i) {
        waiters.emplace_back([&, i] { codes[i] = volumes.Sync(7, *later[i]).Code(); });
        // In this order, so that the first of them has waited longest.
        while (volumes.Waiting(7) != i + 2) {
            std::this_thread::yield();
        }
    }
    {
        std::lock_guard<std::mutex> hold(log.lock);
        log.open = true;
    }
    log.changed.notify_all();
    runner.join();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(first_code, FILE_WRITE_ERROR);
    for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(codes[i], 0u) << i;
    }
    EXPECT_EQ(log.started, 2);
    EXPECT_EQ(later[0]->syncs, 1);
}

TEST(VolumeSync, PaysWhenLittleBesidesTheCallersOwnWaits) {
    constexpr long long kQuiet = VolumeSync::kQuietBytes;
    const struct Case {
        const char* name = "";
        long long dirty = 0;
        long long own = 0;
        bool probe_fails = false;
        bool pays = false;
    } cases[] = {
        {.name = "nothing waits", .dirty = 0, .pays = true},
        {.name = "others' data up to the bound", .dirty = kQuiet, .pays = true},
        {.name = "others' data beyond it", .dirty = kQuiet + 1, .pays = false},
        {.name = "the beyond is the callers' own",
         .dirty = kQuiet * 4,
         .own = kQuiet * 3,
         .pays = true},
        {.name = "no answer from the system", .probe_fails = true, .pays = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeSync volumes([&c](long long& dirty) {
            dirty = c.dirty;
            return c.probe_fails ? Common::Error(LINE_TAG, FILE_READ_ERROR) : Common::Error();
        });
        volumes.AddOwn(c.own);
        EXPECT_EQ(volumes.Pays(), c.pays);
    }
}

}  // namespace
