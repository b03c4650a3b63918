/*
 * Threads are started with a plain function and a context pointer, and semaphores in the context
 * hold them at known points while the main thread waits on them, terminates them or destroys them.
 * The tests cover joining, ids, exceptions, signal masks, cancellation and priorities. A started
 * thread ends by returning, by throwing, or by being cancelled, and a wait afterwards must succeed
 * at once. The last test lowers a process limit and therefore runs in a child process.
 */
#include "common/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/event.h"
#include "common/semaphore.h"
#include "common/system.h"
#include "tests/support/test_worker.h"

namespace {

using Common::Thread;
using QvaTest::kSafetyMs;
using testing::HasSubstr;

// Start function for threads that must stay alive until the test signals the semaphore.
unsigned WaitOnSemaphore(void* semaphore) {
    static_cast<Semaphore*>(semaphore)->Wait();
    return 7;
}

TEST(ThreadTest, WaitsFollowTheThreadAndJoinOnlyOnce) {
    Semaphore release(0);
    Thread thread(WaitOnSemaphore, &release);
    ASSERT_TRUE(thread.Started());
    // The semaphore is still empty, so the thread can't have ended and the wait must time out.
    EXPECT_FALSE(thread.Wait(20));
    release.Signal();
    EXPECT_TRUE(thread.Wait(kSafetyMs));
    EXPECT_TRUE(thread.Wait(0));
    thread.Wait();
    EXPECT_TRUE(thread.Wait(0));
    // After the join neither of these may touch the ended thread again.
    thread.Wait();
    thread.Terminate();
}  // nor may the destructor

TEST(ThreadTest, IdsAreTheThreadsOwn) {
    std::atomic<std::int32_t> seenInside{0};
    Thread thread(
        [](void* seen) -> unsigned {
            *static_cast<std::atomic<std::int32_t>*>(seen) = Common::GetCurrentThreadId();
            return 0;
        },
        &seenInside);
    // The wait comes first, so the thread has stored its id before the two are compared.
    thread.Wait();
    const std::int32_t self = Common::GetCurrentThreadId();
    EXPECT_NE(self, 0);
    EXPECT_NE(self, -1);
    EXPECT_NE(thread.GetId(), self);
    EXPECT_EQ(thread.GetId(), seenInside);
}

TEST(ThreadTest, ExceptionFromTheStartFunctionIsReportedAndEndsOnlyTheThread) {
    testing::internal::CaptureStderr();
    {
        // The inner block destroys the Thread before the captured output is read, so its
        // destructor is covered as well.
        Thread thread([](void*) -> unsigned { throw std::runtime_error("disk on fire"); }, nullptr);
        EXPECT_TRUE(thread.Wait(kSafetyMs));
        thread.Wait();
    }
    {
        // An int isn't derived from std::exception, so it has to be caught and reported in another
        // way.
        Thread thread([](void*) -> unsigned { throw 42; }, nullptr);
        thread.Wait();
        EXPECT_TRUE(thread.Wait(0));
    }
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_THAT(output, HasSubstr("disk on fire"));
    EXPECT_THAT(output, HasSubstr("not a standard exception"));
}

unsigned RecordSignalMask(void* mask) {
    // With a null set the call changes nothing and just writes the current mask to the caller's
    // sigset_t.
    pthread_sigmask(SIG_BLOCK, nullptr, static_cast<sigset_t*>(mask));
    return 0;
}

TEST(ThreadTest, StartsWithEverySignalBlockedAndLeavesTheCallersMask) {
    sigset_t before;
    sigset_t inside;
    sigset_t after;
    // A new thread inherits the mask of its creator. The caller's mask is compared before and
    // after, so a mask changed for the start must have been put back.
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    {
        Thread thread(RecordSignalMask, &inside);
        thread.Wait();
    }
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        // The system doesn't allow SIGKILL and SIGSTOP to be blocked, so they are left out of the
        // check inside the thread.
        const bool blockable = signal != SIGKILL && signal != SIGSTOP &&
                               (signal < 32 || signal >= SIGRTMIN);  // 32, 33: the C library's
        if (blockable) {
            EXPECT_TRUE(sigismember(&inside, signal)) << "signal " << signal;
        }
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << "signal " << signal;
    }
}

// Cancellation must unwind through the start function's frames (running their
// destructors) and through the catch-all at the thread's start.
TEST(ThreadTest, TerminateCancelsAThreadBlockedInAnyWait) {
    Event autoEvent(false, false);
    Event manualEvent(true, false);
    Semaphore semaphore(0);
    // Each of these blocks when called, as the semaphore is empty and neither event is set.
    const std::function<void()> blockingCalls[] = {
        [&] { semaphore.Wait(); },   [&] { semaphore.Wait(kSafetyMs); },
        [&] { autoEvent.Wait(); },   [&] { autoEvent.Wait(kSafetyMs); },
        [&] { manualEvent.Wait(); }, [] { Common::Sleep(kSafetyMs); },
    };
    for (const auto& call : blockingCalls) {
        struct Context {
            const std::function<void()>* call;
            // Signalled from inside the thread once its guard object exists. Cancelling any
            // earlier could end the thread before there was a destructor to observe.
            Semaphore entered{0};
            std::atomic<bool> unwound{false};
        } context{&call};
        Thread thread(
            [](void* raw) -> unsigned {
                auto& context = *static_cast<Context*>(raw);
                // Its destructor runs when the frame is unwound, which is how the test sees that
                // cancellation didn't just drop the stack.
                struct MarkUnwound {
                    std::atomic<bool>& flag;
                    ~MarkUnwound() { flag = true; }
                } mark{context.unwound};
                context.entered.Signal();
                (*context.call)();
                return 0;
            },
            &context);
        context.entered.Wait();
        thread.Terminate();
        // Checked with no wait in between, so Terminate must not return before the thread has
        // unwound.
        EXPECT_TRUE(context.unwound);
        EXPECT_TRUE(thread.Wait(0));
    }
    // The cancelled waiters left nothing behind in the objects they waited on.
    autoEvent.Set();
    EXPECT_TRUE(autoEvent.Wait(0));
    // One Set lets one wait through, and the second finds the event reset again.
    EXPECT_FALSE(autoEvent.Wait(0));
    semaphore.Signal();
    EXPECT_TRUE(semaphore.Wait(0));
}

// Lets a thread act on its own Thread object. The pointer is known only after the constructor has
// returned, so the thread waits on go until it has been stored.
struct SelfContext {
    Thread* thread = nullptr;
    Semaphore go{0};
    Semaphore done{0};
    std::atomic<bool> ranOn{false};
};

TEST(ThreadTest, TerminateOnTheThreadItselfEndsIt) {
    SelfContext context;
    Thread thread(
        [](void* raw) -> unsigned {
            auto& context = *static_cast<SelfContext*>(raw);
            context.go.Wait();
            context.thread->Terminate();
            // Reached only if Terminate returned to the thread that called it on itself.
            context.ranOn = true;
            return 0;
        },
        &context);
    context.thread = &thread;
    context.go.Signal();
    thread.Wait();
    EXPECT_FALSE(context.ranOn);
    EXPECT_TRUE(thread.Wait(0));
}

TEST(ThreadTest, ThreadMayDestroyItsOwnObject) {
    SelfContext context;
    // On the heap, because the thread itself deletes the object and no scope may do so again.
    context.thread = new Thread(
        [](void* raw) -> unsigned {
            auto& context = *static_cast<SelfContext*>(raw);
            context.go.Wait();
            delete context.thread;  // detaches; the thread then ends on its own
            context.done.Signal();
            return 0;
        },
        &context);
    context.go.Signal();
    // With its object gone the thread can't be joined, so done is the sign that it got past the
    // delete.
    EXPECT_TRUE(context.done.Wait(kSafetyMs));
}

TEST(ThreadTest, PriorityClassesMapOntoTheSchedulingPolicy) {
    // Under the default policy minimum and maximum are equal: Low wins.
    EXPECT_EQ(Common::GetCurrentThreadPriority(), Thread::Low);

    // Started before this thread changes its policy, because a thread created later could inherit
    // the real-time one.
    Semaphore release(0);
    Thread thread(WaitOnSemaphore, &release);
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) != 0) {
        // The started thread still waits on the semaphore and has to be let go before the test
        // leaves.
        release.Signal();
        GTEST_SKIP() << "no permission for a real-time policy";
    }
    // Back to the default policy, whatever the checks below find.
    struct RestorePolicy {
        ~RestorePolicy() {
            sched_param normal{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        }
    } restore;
    Common::SetCurrentThreadPriority(Thread::High);
    EXPECT_EQ(Common::GetCurrentThreadPriority(), Thread::High);
    Common::SetCurrentThreadPriority(Thread::Normal);
    EXPECT_EQ(Common::GetCurrentThreadPriority(), Thread::Normal);
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &parameters);
    // Normal lies halfway between the limits of the policy: on Linux SCHED_RR runs from 1 to 99,
    // which gives 50.
    EXPECT_EQ(parameters.sched_priority,
              (sched_get_priority_min(SCHED_RR) + sched_get_priority_max(SCHED_RR)) / 2);
    Common::SetCurrentThreadPriority(static_cast<Thread::Priority>(7));  // keeps the priority
    EXPECT_EQ(Common::GetCurrentThreadPriority(), Thread::Normal);
    Common::SetCurrentThreadPriority(Thread::Low);
    EXPECT_EQ(Common::GetCurrentThreadPriority(), Thread::Low);

    // The started thread runs under the default policy.
    EXPECT_EQ(thread.GetPriority(), Thread::Low);
    release.Signal();
    thread.Wait();
    EXPECT_EQ(thread.GetPriority(), Thread::Normal);  // joined: nothing left to read
}

}  // namespace

namespace {

// Address space left to the process: what it uses now and a little more, too
// little for a new thread's stack.
void LeaveNoRoomForAThreadStack() {
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long usedKb = 0;
    while (std::getline(status, line)) {
        // The line gives the size in kilobytes, as in "VmSize:   12345 kB". substr(7) cuts off the
        // label, and stoull skips the blanks and stops before the unit.
        if (line.rfind("VmSize:", 0) == 0) {
            usedKb = std::stoull(line.substr(7));
        }
    }
    rlimit limit{};
    // Adds 1024 kB to the present size and turns the sum into bytes. The hard limit drops too, and
    // an unprivileged process can't raise it again.
    limit.rlim_cur = limit.rlim_max = (usedKb + 1024) * 1024;
    setrlimit(RLIMIT_AS, &limit);
}

// Exit code 3 tells a thread that ran after all from failed checks, which give 2, and from
// success, which gives 0.
unsigned MustNotRun(void*) {
    _exit(3);
}

TEST(ThreadDeathTest, ThreadThatCannotBeCreatedIsReportedAndNotWaitedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the lowered limit doesn't reach the other tests. There a
    // thread that never started must report id 0 and Normal, and Wait and Terminate must return at
    // once.
    EXPECT_EXIT(
        {
            LeaveNoRoomForAThreadStack();
            Thread thread(MustNotRun, nullptr);
            const bool noticed = !thread.Started() && thread.Wait(kSafetyMs) &&
                                 thread.GetId() == 0 && thread.GetPriority() == Thread::Normal;
            thread.Wait();
            thread.Terminate();
            _exit(noticed ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
