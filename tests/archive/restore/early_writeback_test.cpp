// The syncs a restore starts ahead of its commit: when they are due, that
// their failures are not the run's, and that Stop ends the thread whatever
// it is doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/restore/early_writeback.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using Archive::EarlyWriteback;

// Counts the volume syncs asked of it instead of making them; a failing one
// answers each with an error.
struct CountingVolume : posix_dir {
    CountingVolume(const std::string& path, std::atomic<int>& syncs, bool fail)
        : posix_dir(path), syncs_(syncs), fail_(fail) {}
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != sync_volume_ioctl::kTag) {
            posix_dir::IOCTL(request);
            return;
        }
        ++syncs_;
        if (fail_) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
        } else {
            ClearError();
        }
    }
    std::atomic<int>& syncs_;
    bool fail_;
};

// Polls until at least want syncs were made, for at most ten seconds.
bool WaitForSyncs(const std::atomic<int>& syncs, int want) {
    for (int tries = 0; tries < 1000 && syncs.load() < want; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return syncs.load() >= want;
}

TEST(EarlyWriteback, SyncsOnceEnoughBytesOrItemsWereWritten) {
    struct Case {
        const char* name;
        std::int64_t bytesPerItem;
        std::int64_t items;
        bool due;
    };
    const Case cases[] = {
        {.name = "nothing written", .bytesPerItem = 0, .items = 0, .due = false},
        {.name = "a few small items",
         .bytesPerItem = 4096,
         .items = EarlyWriteback::kItemsPerSync - 1,
         .due = false},
        {.name = "enough empty items", .bytesPerItem = 0, .items = EarlyWriteback::kItemsPerSync,
         .due = true},
        {.name = "one item of enough bytes",
         .bytesPerItem = EarlyWriteback::kBytesPerSync,
         .items = 1,
         .due = true},
        {.name = "sizes below zero count as none",
         .bytesPerItem = -EarlyWriteback::kBytesPerSync,
         .items = 2,
         .due = false},
    };
    test::TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::atomic<int> syncs{0};
        EarlyWriteback writeback(std::make_unique<CountingVolume>(dir.Path(), syncs, false));
        for (std::int64_t i = 0; i < test.items; ++i) {
            writeback.Wrote(test.bytesPerItem);
        }
        if (test.due) {
            EXPECT_TRUE(WaitForSyncs(syncs, 1));
        }
        writeback.Stop();
        EXPECT_EQ(syncs.load() > 0, test.due);
        EXPECT_EQ(writeback.Syncs(), static_cast<unsigned>(syncs.load()));
    }
}

// What is written while a sync runs makes the next one due; a failed sync
// changes nothing of that.
TEST(EarlyWriteback, FailedSyncsAreIgnoredAndTheNextOneStillComes) {
    test::TempDir dir;
    std::atomic<int> syncs{0};
    EarlyWriteback writeback(std::make_unique<CountingVolume>(dir.Path(), syncs, true));
    writeback.Wrote(EarlyWriteback::kBytesPerSync);
    ASSERT_TRUE(WaitForSyncs(syncs, 1));
    writeback.Wrote(EarlyWriteback::kBytesPerSync);
    EXPECT_TRUE(WaitForSyncs(syncs, 2));
    writeback.Stop();
    writeback.Stop();  // a second stop, and the destructor, do nothing more
}

TEST(EarlyWriteback, WithoutAVolumeNothingRuns) {
    EarlyWriteback writeback(nullptr);
    writeback.Wrote(EarlyWriteback::kBytesPerSync);
    writeback.Stop();
    EXPECT_EQ(writeback.Syncs(), 0u);
}

}  // namespace
