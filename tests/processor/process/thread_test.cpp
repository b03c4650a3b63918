/*
 * Checks how methods are started on threads, how long their targets live, and what happens to
 * errors, termination and detached threads. Job is the usual target: its semaphores let a test
 * hold the thread at a known point, and its reference count shows whether the record made for a
 * call has been released. Tracker counts destroyed jobs from outside, since a job cannot be asked
 * once it is gone. Most tests start a thread, bring it to a known point, act, and look at the
 * counts after the thread has ended.
 */
#include "processor/process/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "common/semaphore.h"
#include "processor/process/event.h"
#include "processor/process/thread_safe.h"
#include "processor/utils/error.h"
#include "tests/support/test_worker.h"

namespace {

using Processor::AutoDelete;
using Processor::AutoRef;
using QvaTest::kSafetyMs;
using testing::HasSubstr;

// Must outlive every Job that points to it, because the destructor of Job writes here. The tests
// declare it first so that it is destroyed last.
struct Tracker {
    std::atomic<int> destroyed{0};
};

class Job : public Processor::ThreadSafe {
  public:
    explicit Job(Tracker* tracker) : tracker_(tracker) {}
    ~Job() override { ++tracker_->destroyed; }

    // Makes the reference count readable to tests: 1 means that only the test's own AutoRef is
    // left.
    std::int64_t Count() const { return GetRefCount(); }

    void WaitForGo() {
        sigset_t mask;
        // With a null new set nothing is changed and the current mask is only read, so this sees
        // the mask the thread was started with.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        allBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                     sigismember(&mask, SIGUSR1) == 1;
        // Holds the thread here until the test signals, which gives the test time to drop its own
        // reference or look at the running thread.
        go.Wait();
        ran = true;
    }
    int Record(int number, std::string text) {
        seen = text + std::to_string(number);
        done.Signal();
        return number;
    }
    void Throw() { throw Processor::Error(LINE_TAG, 0xF0001); }
    void Block(Processor::Event* event) {
        // Signalled before the wait starts, so a test that has seen it knows the method is
        // running, but not that it has already blocked.
        started.Signal();
        (void)event->Wait(Processor::Event::Infinite);
    }

    Semaphore go{0};
    Semaphore done{0};
    Semaphore started{0};
    std::atomic<bool> allBlocked{false};
    std::atomic<bool> ran{false};
    std::string seen;

  private:
    Tracker* tracker_;
};

TEST(ProcessorThreadTest, ExecuteKeepsTheTargetAliveUntilTheMethodReturns) {
    Tracker tracker;
    Job* job = new Job(&tracker);
    AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
    {
        // Gives the job a first reference for the length of this block. When it ends, the
        // reference taken by Execute is the only one left, and the raw pointer job is usable only
        // because the thread is still parked in WaitForGo.
        AutoRef<Job> hold(job);
        ASSERT_NE(Processor::Thread::Execute(thread, job, &Job::WaitForGo), 0u);
    }
    EXPECT_EQ(tracker.destroyed, 0);  // only the thread holds it now
    EXPECT_NE(thread->GetId(), 0);
    EXPECT_NE(thread->GetId(), Processor::GetCurrentThreadId());
    job->go.Signal();
    thread->Wait();
    // The job is already gone when Wait returns, so the thread gives up its reference before it
    // counts as ended.
    EXPECT_EQ(tracker.destroyed, 1);
}

TEST(ProcessorThreadTest, MethodsRunWithEverySignalBlockedAndTheirArguments) {
    Tracker tracker;
    AutoRef<Job> job(new Job(&tracker));
    AutoDelete<Processor::Thread> first(Processor::CreateThread(false));
    ASSERT_NE(Processor::Thread::Execute(first, static_cast<Job*>(job), &Job::WaitForGo), 0u);
    job->go.Signal();
    first->Wait();
    EXPECT_TRUE(job->ran);
    EXPECT_TRUE(job->allBlocked);

    AutoDelete<Processor::Thread> second(Processor::CreateThread(false));
    // Packs 7 and the string for Record, which joins text and number in reverse order: "seven "
    // and 7 become "seven 7".
    ASSERT_NE(Processor::Thread::ExecuteEx(second, static_cast<Job*>(job), &Job::Record,
                                           Processor::Arguments(7, std::string("seven "))),
              0u);
    second->Wait();
    EXPECT_EQ(job->seen, "seven 7");
    EXPECT_EQ(job->Count(), 1);
}

TEST(ProcessorThreadTest, NullThreadRaisesInTheCallerAndStartsNothing) {
    Tracker tracker;
    AutoRef<Job> job(new Job(&tracker));
    // The error has to come out of Execute itself, since there is no thread on which it could be
    // reported.
    try {
        (void)Processor::Thread::Execute(nullptr, static_cast<Job*>(job), &Job::WaitForGo);
        ADD_FAILURE() << "nothing raised";
    } catch (const Processor::Error& error) {
        EXPECT_EQ(error.Code(), 0x10001u);
    }
    EXPECT_EQ(job->Count(), 1);  // the record made for the call is gone again
}

TEST(ProcessorThreadTest, WhatAMethodThrowsIsReportedAndItsRecordFreed) {
    Tracker tracker;
    AutoRef<Job> job(new Job(&tracker));
    // The errors are raised on other threads, where the test cannot catch them; the text they
    // leave on stderr is the only evidence.
    testing::internal::CaptureStderr();
    {
        AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
        ASSERT_NE(Processor::Thread::Execute(thread, static_cast<Job*>(job), &Job::Throw), 0u);
        thread->Wait();
    }
    {
        AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
        // A null target is accepted by the call and fails only on the new thread, unlike a null
        // thread, which raises in the caller. There is no Wait here, so the check of the captured
        // text relies on the thread having finished by the end of this scope.
        ASSERT_NE(Processor::Thread::Execute(thread, static_cast<Job*>(nullptr), &Job::Throw), 0u);
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_THAT(reported, HasSubstr("uncaught exception: error 0x000F0001"));
    EXPECT_THAT(reported, HasSubstr("uncaught exception: error 0x00010001"));
    EXPECT_EQ(job->Count(), 1);
}

TEST(ProcessorThreadTest, TerminateEndsAThreadBlockedInAnEventAndFreesItsRecord) {
    Tracker tracker;
    AutoRef<Job> job(new Job(&tracker));
    AutoDelete<Processor::Event> event(Processor::CreateEvent(false));
    AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
    ASSERT_NE(
        Processor::Thread::ExecuteEx(thread, static_cast<Job*>(job), &Job::Block,
                                     Processor::Arguments(static_cast<Processor::Event*>(event))),
        0u);
    job->started.Wait();
    // The count is read straight after this call, so Terminate(1) has to return only once the
    // thread has ended and its record is released. Terminate(0), tested below, does not wait.
    thread->Terminate(1);
    EXPECT_EQ(job->Count(), 1);
    // The cancelled waiter left the event's queue: a Set now stays set.
    event->Set();
    // If the cancelled waiter were still queued, the automatic event would hand its one pass to it
    // and this probe would fail.
    EXPECT_TRUE(event->Wait(0));
}

TEST(ProcessorThreadTest, TerminateWithoutWaitCancelsAndReturnsBeforeTheThreadHasEnded) {
    // The thread's clean-up blocks until the test lets it finish, so a
    // Terminate that waited for the thread could not return first.
    struct Blocked {
        Semaphore started{0};
        Semaphore never{0};
        Semaphore finishCleanUp{0};
        std::atomic<bool> cleanedUp{false};
    } blocked;
    AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
    ASSERT_TRUE(thread->Create(
        [](void* raw) -> unsigned {
            auto& b = *static_cast<Blocked*>(raw);
            // Its destructor runs as the cancelled thread's stack unwinds. It then blocks on
            // finishCleanUp, which keeps the thread alive for as long as the test wants.
            struct CleanUp {
                Blocked& b;
                ~CleanUp() {
                    b.finishCleanUp.Wait();
                    b.cleanedUp = true;
                }
            } cleanUp{b};
            b.started.Signal();
            // Nothing signals this semaphore, so cancellation is the only way out and the return
            // below is not reached.
            b.never.Wait();
            return 0;
        },
        &blocked));
    blocked.started.Wait();

    // Runs on a worker so that a Terminate that waits shows up as a timeout with a message instead
    // of blocking the test itself.
    QvaTest::Worker terminator([&] { thread->Terminate(0); });
    ASSERT_TRUE(terminator.WaitDone(kSafetyMs)) << "Terminate(0) waited for the thread";
    // Still false because finishCleanUp has not been signalled, which proves that Terminate
    // returned while the thread was alive.
    EXPECT_FALSE(blocked.cleanedUp);
    blocked.finishCleanUp.Signal();
    thread->Wait();
    EXPECT_TRUE(blocked.cleanedUp);
}

TEST(ProcessorThreadTest, DetachedThreadsRunButReportNoId) {
    // Static, because a detached thread cannot be joined and might still be using the semaphore
    // after the test function has returned.
    static Semaphore ran(0);
    AutoDelete<Processor::Thread> thread(Processor::CreateThread(true));
    ASSERT_TRUE(thread->Create(
        [](void*) -> unsigned {
            ran.Signal();
            return 0;
        },
        nullptr));
    EXPECT_EQ(thread->GetId(), 0);
    // None of these three calls may affect a detached thread or block the caller: the function
    // must still run to its signal even though Terminate comes right after Create.
    thread->SetPriority(Processor::Thread::High);
    thread->Terminate(1);
    thread->Wait();
    // The semaphore is the only sign that the thread ran, as Wait on a detached thread says
    // nothing about it. The limit turns a thread that never ran into a failure instead of a hang.
    EXPECT_TRUE(ran.Wait(kSafetyMs));
}

TEST(ProcessorThreadTest, ThreadSafeStartKeepsTheObjectUntilTheFunctionReturns) {
    Tracker tracker;
    Job* job = new Job(&tracker);
    AutoDelete<Processor::Thread> thread(Processor::CreateThread(false));
    {
        AutoRef<Job> hold(job);
        // Start is given the job twice in effect: as the object to keep alive and as the plain
        // data pointer, which carries no reference of its own.
        ASSERT_TRUE(job->Start(
            thread,
            [](void* data) -> unsigned {
                static_cast<Job*>(data)->go.Wait();
                return 5;
            },
            job));
    }
    // The block above has dropped the test's reference and the function is still parked, so only
    // the reference taken by Start keeps the job alive.
    EXPECT_EQ(tracker.destroyed, 0);
    job->go.Signal();
    thread->Wait();
    EXPECT_EQ(tracker.destroyed, 1);
}

}  // namespace
