/*
 * Worker threads are made to block on the lock while the test thread holds it, and the tests then
 * check who gets in after which unlock. A thread may lock repeatedly and keeps the lock until it
 * has unlocked as often as it locked. Misuse ends the process, so it is tried in death tests that
 * match the text of the failed check.
 */
#include "common/rwmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/test_worker.h"

namespace {

using Common::MutexReadLock;
using Common::MutexWriteLock;
using Common::RWMutex;
using QvaTest::kSafetyMs;
using QvaTest::Worker;

TEST(RWMutexTest, ReaderEntersAgainWhileAWriterWaits) {
    RWMutex mutex;
    mutex.LockForReading();
    std::atomic<bool> writing{false};
    Worker writer([&] {
        MutexWriteLock lock(mutex);
        writing = true;
    });
    // The writer must be queued before the second read lock is asked for, or the test would prove
    // nothing.
    writer.WaitUntilBlocked();

    mutex.LockForReading();  // must not queue behind the writer
    mutex.Unlock();
    EXPECT_FALSE(writer.WaitDone(50));
    EXPECT_FALSE(writing);
    // This gives back the last of the two read locks, so now the writer may enter.
    mutex.Unlock();
    ASSERT_TRUE(writer.WaitDone(kSafetyMs));
    EXPECT_TRUE(writing);
}

TEST(RWMutexTest, WaitingReadersEnterTogetherBeforeTheWaitingWriter) {
    constexpr int kReaders = 3;
    RWMutex mutex;
    mutex.LockForWriting();

    std::atomic<int> inside{0};
    std::atomic<int> left{0};
    std::vector<std::unique_ptr<Worker>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Worker>([&] {
            MutexReadLock lock(mutex);
            ++inside;
            // Every reader stays until all of them are in: they hold the lock
            // together, or this times out.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
            while (inside < kReaders && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_EQ(inside, kReaders);
            ++left;
        }));
        // Readers queue one by one, and all three are waiting before the writer starts.
        readers.back()->WaitUntilBlocked();
    }
    // No reader count is negative, so -1 can't pass for a value stored by the writer.
    std::atomic<int> leftWhenWriterEntered{-1};
    Worker writer([&] {
        MutexWriteLock lock(mutex);
        leftWhenWriterEntered = left.load();
    });
    writer.WaitUntilBlocked();

    mutex.UnlockAfterWriting();
    ASSERT_TRUE(writer.WaitDone(kSafetyMs));
    // A writer let in before the readers had finished would have stored less than 3.
    EXPECT_EQ(leftWhenWriterEntered, kReaders);
}

TEST(RWMutexTest, WriterLocksAgainAndTakesReadLocks) {
    RWMutex mutex;
    mutex.LockForWriting();
    mutex.LockForWriting();
    mutex.LockForReading();

    std::atomic<bool> reading{false};
    Worker reader([&] {
        MutexReadLock lock(mutex);
        reading = true;
    });
    reader.WaitUntilBlocked();
    // Three locks are held, two for writing and one for reading, so the first two unlocks must not
    // let the reader in.
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(reader.WaitDone(50));
    EXPECT_FALSE(reading);
    mutex.Unlock();
    ASSERT_TRUE(reader.WaitDone(kSafetyMs));
    EXPECT_TRUE(reading);
}

class RWMutexDeathTest : public testing::Test {
  protected:
    // The threadsafe style runs the test binary anew for the child process instead of relying on a
    // bare fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RWMutexDeathTest, MisuseStopsTheProcess) {
    EXPECT_DEATH(
        {
            RWMutex mutex;
            mutex.Unlock();
        },
        "RecursionCount_ > 0");
    EXPECT_DEATH(
        {
            RWMutex mutex;
            mutex.LockForReading();
            mutex.Unlock();
            mutex.Unlock();
        },
        "RecursionCount_ > 0");
    EXPECT_DEATH(
        {
            RWMutex mutex;
            mutex.LockForWriting();
            std::thread([&] { mutex.Unlock(); }).join();
        },
        "OwningThread_");
    // The object is on the heap so that its destructor can run while the read lock is still held.
    EXPECT_DEATH(
        {
            auto* mutex = new RWMutex;
            mutex->LockForReading();
            delete mutex;
        },
        "OwningThread_ == 0");
}

}  // namespace
