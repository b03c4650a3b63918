// Several requests use the engine at once: each sees its own error and cancel
// flag, and a sequence held under the property lock sees only its own
// selections.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "file/unix/os_files.h"
#include "processor/diskadm/da_browser.h"
#include "tests/support/da_machine.h"

namespace {

class ConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override { DaStartup(test::kPluginFlags); }
    void TearDown() override { DaCleanup(); }
};

TEST_F(ConcurrencyTest, OneRequestsCancelAndErrorAreNotAnothers) {
    std::atomic<int> step{0};
    da_value seen_cancel = 2, seen_error = 99;
    std::thread other([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        seen_cancel = DaGetProperty(DAP_CANCEL_FLAG);
        seen_error = DaGetProperty(DAP_ERROR);
        DaSetProperty(DAP_TMP, 1);  // its write clears only its own flag
        step = 2;
    });
    DaSetProperty(da_property(1), 0);  // error 6 here
    DaSetProperty(DAP_CANCEL_FLAG, 1);
    step = 1;
    other.join();
    EXPECT_EQ(seen_cancel, 0u);
    EXPECT_EQ(seen_error, 0u);
    EXPECT_EQ(DaGetProperty(DAP_ERROR), DA_ERROR_NOT_PROPERTY);
    EXPECT_EQ(DaGetProperty(DAP_CANCEL_FLAG), 1u);
}

TEST_F(ConcurrencyTest, AnOperationIsCancelledFromAnotherThreadThroughItsOwnFlag) {
    DaProcessor::CancelFlag first, second;
    std::atomic<bool> raised{false};
    da_value first_saw = 0, second_saw = 1;
    std::thread first_run([&] {
        const DaProcessor::CancelBinding bound(first);
        while (!raised.load())
            std::this_thread::yield();
        first_saw = DaGetProperty(DAP_CANCEL_FLAG);
    });
    std::thread second_run([&] {
        const DaProcessor::CancelBinding bound(second);
        while (!raised.load())
            std::this_thread::yield();
        second_saw = DaGetProperty(DAP_CANCEL_FLAG);
    });
    first.Raise();  // the canceller takes no lock
    raised = true;
    first_run.join();
    second_run.join();
    EXPECT_EQ(first_saw, 1u);
    EXPECT_EQ(second_saw, 0u);

    // On the bound thread a write of the property reaches the flag, and any
    // other write lowers it.
    DaSetProperty(DAP_CANCEL_FLAG, 0);  // the thread's own flag
    DaProcessor::CancelFlag own;
    {
        const DaProcessor::CancelBinding bound(own);
        DaSetProperty(DAP_CANCEL_FLAG, 1);
        EXPECT_TRUE(own.IsRaised());
        DaSetProperty(DAP_TMP, 1);
        EXPECT_FALSE(own.IsRaised());
        own.Raise();
    }
    EXPECT_EQ(DaGetProperty(DAP_CANCEL_FLAG), 0u);  // its own flag again, still lowered
}

// Two requests look up the partitions of two folders on two devices, each
// find_dir then id under the lock, while both keep moving the selection.
TEST_F(ConcurrencyTest, FindDirThenIdUnderTheLockSeesItsOwnFolder) {
    const struct {
        const char16_t* folder;
        const char* path;
    } folders[] = {{u"/proc", "/proc"}, {u"/", "/"}};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (const auto& f : folders) {
        threads.emplace_back([&, f] {
            std::unique_ptr<rio_dir> dir(OSFiles()->OpenDir(f.folder));
            const std::uint32_t expected = diskkit::Model().VolIndexByDir(f.path);
            if (dir == nullptr || expected == 0) {
                ++mismatches;
                return;
            }
            for (int i = 0; i < 500; ++i) {
                const DaProcessor::PropertyLock sequence;
                DaSetProperty(DAP_FIND_DIR, DaProcessor::DirValue(dir.get()));
                std::this_thread::yield();
                if (DaGetProperty(DAP_ID) != expected)
                    ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ConcurrencyTest, SectionsOnTwoThreadsEachRestoreTheirOwnStack) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const DaProcessor::CurrentSection section;
                const da_value before = DaGetProperty(DAP_STACK_LEN);
                {
                    const DaProcessor::CurrentSection nested;
                    DaSetProperty(DAP_COMPUTER, 0);
                }
                if (DaGetProperty(DAP_STACK_LEN) != before ||
                    DaGetProperty(DAP_COMPUTER) != diskkit::kLocalComputerId) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(DaGetProperty(DAP_STACK_LEN), 0u);
}

}  // namespace
