// The container locks hold across processes and end with their holder, even
// a killed one; inside one process two lock objects exclude each other too.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/platform_root.h"
#include "tests/support/temp_dir.h"

namespace {

class EnvLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0); }
    void TearDown() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0); }

    // Forks a child that runs take() and then waits to be killed; returns once
    // the child reported its result (which must be 0).
    template <typename Take>
    pid_t Holder(Take take) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const char result = take() == 0 ? 'y' : 'n';
            if (::write(ready[1], &result, 1) != 1) {
                ::_exit(2);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char result = 0;
        EXPECT_EQ(::read(ready[0], &result, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(result, 'y');
        return pid;
    }

    static void Kill(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }

    test::TempDir root_{"qx_locks"};
};

TEST_F(EnvLockTest, ContainerLockHoldsAcrossProcessesUntilItsHolderDies) {
    const pid_t holder = Holder([] {
        static QXA::QXAEnvLock lock(101, 15);
        return lock.lock();
    });

    QXA::QXAEnvLock mine(101, 16);
    EXPECT_EQ(mine.lock(), -1);
    const std::string why = QXL::getErrorMessage();
    EXPECT_NE(why.find("Container 101 is locked"), std::string::npos) << why;
    EXPECT_NE(why.find(std::to_string(holder) + " 15"), std::string::npos) << why;
    EXPECT_FALSE(mine.held());

    QXA::QXAEnvLock other(102, 16);  // another container is free
    EXPECT_EQ(other.lock(), 0);

    Kill(holder);
    ASSERT_EQ(mine.lock(), 0) << QXL::getErrorMessage();
    EXPECT_TRUE(mine.held());
}

TEST_F(EnvLockTest, ContainerLockObjectsInOneProcessExcludeAndReleaseOnDestruction) {
    {
        QXA::QXAEnvLock first(7, 15);
        ASSERT_EQ(first.lock(), 0);
        QXA::QXAEnvLock second(7, 15);
        EXPECT_EQ(second.lock(), -1);
        EXPECT_EQ(first.lock(), -1);  // a second lock() of one object is refused, still held
        EXPECT_TRUE(first.held());
    }
    QXA::QXAEnvLock again(7, 15);
    ASSERT_EQ(again.lock(), 0);
    EXPECT_EQ(again.unlock(), 0);
    EXPECT_EQ(again.unlock(), 0);  // a second unlock does nothing
    QXA::QXAEnvLock after(7, 15);
    EXPECT_EQ(after.lock(), 0);
}

TEST_F(EnvLockTest, ConfigLockHoldsAcrossProcessesAndRefusesPathLikeEids) {
    const std::string eid = "0b6f1c8e-0000-4000-8000-000000000101";
    const pid_t holder = Holder([&] {
        static QXA::QXAEnvConfigLock lock;
        return lock.lock(eid);
    });
    // The holder's lock is on the file that the lock of the same EID takes.
    const int fd = ::open((QXA::LockFolder() + "/config-" + eid + ".lck").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Kill(holder);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    QXA::QXAEnvConfigLock lock;
    EXPECT_EQ(lock.lock(eid), 0);
    QXA::QXAEnvConfigLock bad;
    for (const char* name : {"../../etc/passwd", "", "a b", "x/y"}) {
        EXPECT_EQ(bad.lock(name), -1) << name;
    }
}

}  // namespace
