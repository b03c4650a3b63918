/*
 * Exercises a listener's queue from both ends. _Async leaves an item and reports whether it was
 * accepted, while _Execute also waits until the item has run and passes on its result or an engine
 * error. The queue is served either by Run on a separate thread, which Looping starts and ends, or
 * by hand on the test's own thread. The functions write to a Log without a lock, so a test reads
 * it after _Execute or Wait has returned, or when it served the queue itself.
 */
#include "processor/process/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/semaphore.h"
#include "common/thread.h"
#include "processor/format/messenger_texts.h"
#include "processor/process/caught_error.h"
#include "processor/process/thread.h"
#include "processor/utils/error.h"
#include "tests/support/event_capture.h"
#include "tests/support/test_worker.h"

namespace {

using Processor::AutoDelete;
using Processor::AutoRef;
using Processor::Listener;
using QvaTest::kSafetyMs;
using testing::HasSubstr;

// A listener looping on a thread of its own for the life of the object.
struct Looping {
    Looping() {
        EXPECT_NE(
            Processor::Thread::Execute(thread, static_cast<Listener*>(listener), &Listener::Run),
            0u);
    }
    ~Looping() {
        // Has to come before the join: it makes Run return, and without it Reset would wait for a
        // loop that is still waiting for items.
        listener->Terminate();
        thread.Reset();  // joins
    }

    // Declared before the thread and therefore destroyed after it.
    AutoRef<Listener> listener{new Listener};
    AutoDelete<Processor::Thread> thread{Processor::CreateThread(false)};
};

// What the functions below write; each test has its own.
struct Log {
    std::vector<std::string> entries;
    Processor::ThreadId thread = 0;
    bool allSignalsBlocked = false;

    std::size_t Count() const { return entries.size(); }
};

std::string Utf8(const std::u16string& text) {
    std::string out;
    return Processor::String(text).toUTF8String(out);
}

// Returns the new number of entries, so a result also tells the position: the third call answers
// 3.
unsigned Append(Log* log, const char* entry) {
    log->entries.emplace_back(entry);
    return static_cast<unsigned>(log->entries.size());
}

unsigned AppendA(void* log) {
    return Append(static_cast<Log*>(log), "a");
}
unsigned AppendB(void* log) {
    return Append(static_cast<Log*>(log), "b");
}
unsigned AppendC(void* log) {
    return Append(static_cast<Log*>(log), "c");
}

unsigned NoteThread(void* raw) {
    auto* log = static_cast<Log*>(raw);
    log->thread = Processor::GetCurrentThreadId();
    sigset_t mask;
    // With a null set nothing is changed and the current mask is just read. Three signals then
    // stand as a sample for the rest.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    log->allSignalsBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                             sigismember(&mask, SIGUSR1) == 1;
    return 42;
}

// Parks the serving thread so that a test can fill the queue behind it.
unsigned WaitFor(void* semaphore) {
    static_cast<Semaphore*>(semaphore)->Wait();
    return 0;
}

TEST(ListenerTest, CallsRunInOrderOnTheLoopThreadWithEverySignalBlocked) {
    Looping looping;
    Log log;
    EXPECT_EQ(looping.listener->_Async(&AppendA, &log), 1u);
    // The 1 means that the item was accepted. It is not the function's result, which would be 2
    // for this second entry.
    EXPECT_EQ(looping.listener->_Async(&AppendB, &log), 1u);
    // The synchronous call comes after both and answers its own result.
    EXPECT_EQ(looping.listener->_Execute(&AppendC, &log), 3u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "c"}));

    EXPECT_EQ(looping.listener->_Execute(&NoteThread, &log), 42u);
    EXPECT_NE(log.thread, Processor::GetCurrentThreadId());
    EXPECT_TRUE(log.allSignalsBlocked);

    // A method call through the serializer interface.
    Processor::Serializer* serializer = looping.listener;
    // Count runs on the loop thread as well and finds three entries, because NoteThread appends
    // none.
    EXPECT_EQ(Processor::Serializer::Execute(serializer, &log, &Log::Count), 3u);
}

TEST(ListenerTest, ItemsQueuedBeforeTerminateStillRunAndLaterOnesAreRefused) {
    Looping looping;
    Log log;
    Semaphore go(0);
    ASSERT_EQ(looping.listener->_Execute(&AppendA, &log), 1u);  // the loop runs
    // Keeps the loop busy, so the next two items are surely still queued when Terminate is called.
    ASSERT_EQ(looping.listener->_Async(&WaitFor, &go), 1u);
    ASSERT_EQ(looping.listener->_Async(&AppendB, &log), 1u);
    ASSERT_EQ(looping.listener->_Async(&AppendC, &log), 1u);
    looping.listener->Terminate();
    // A repeated Terminate must change nothing.
    looping.listener->Terminate();
    // Refused with 0; had it been queued, a second "a" would show up in the log below.
    EXPECT_EQ(looping.listener->_Async(&AppendA, &log), 0u);
    go.Signal();
    // Returns once the loop has ended, which makes it possible to read the log from this thread.
    EXPECT_TRUE(looping.listener->Wait());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ListenerTest, RunOnATerminatedListenerOnlyDrainsItsQueue) {
    AutoRef<Listener> listener(new Listener);
    Log log;
    ASSERT_EQ(listener->_Async(&AppendA, &log), 1u);
    listener->Terminate();
    listener->Run();  // returns without waiting
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a"}));
    // With the queue already empty, a further Run has nothing to do and must return as well.
    listener->Run();
    EXPECT_TRUE(listener->Wait());
    EXPECT_FALSE(listener->WaitEvent());
}

TEST(ListenerTest, AnOwnerServesTheQueueAndSeizesAnotherOne) {
    AutoRef<Listener> mine(new Listener);
    AutoRef<Listener> other(new Listener);
    Log log;
    EXPECT_EQ(mine->RunOneEvent(), 0u);
    ASSERT_EQ(mine->_Async(&AppendA, &log), 1u);
    ASSERT_EQ(other->_Async(&AppendB, &log), 1u);
    ASSERT_EQ(other->_Async(&AppendC, &log), 1u);
    // Accepted and queued like any other item, so it still has to be taken out when the queue is
    // served.
    ASSERT_EQ(mine->_Async(nullptr, nullptr), 1u);  // an empty item runs nothing

    EXPECT_TRUE(mine->WaitEvent());  // something is queued: no wait
    EXPECT_EQ(mine->RunOneEvent(), 1u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a"}));

    // Moves the two items of other behind what mine still holds, keeping b before c.
    mine->Seize(other);
    // Seizing from itself must keep the queue; the log below would lack b and c if they were
    // dropped.
    mine->Seize(mine);
    EXPECT_EQ(other->RunOneEvent(), 0u);
    mine->RunWhileEvents();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(mine->RunOneEvent(), 0u);
}

TEST(ListenerTest, WhatASynchronousFunctionThrowsReachesTheCallerAsAnEngineError) {
    struct Case {
        const char* name;
        unsigned (*function)(void*);
        unsigned code;
        const char* text;
    };
    // A standard exception adds its what() text after the colon. A thrown int has no text to
    // offer, so that message ends with a full stop.
    const Case cases[] = {
        {.name = "engine error",
         .function = [](void*) -> unsigned {
             throw Processor::Error(LINE_TAG, 0x40007, u"no file");
         },
         .code = 0x40007,
         .text = "no file"},
        {.name = "standard exception",
         .function = [](void*) -> unsigned { throw std::runtime_error("boom"); },
         .code = Processor::kForeignExceptionError,
         .text = "not an engine error: boom"},
        {.name = "anything else",
         .function = [](void*) -> unsigned { throw 7; },
         .code = Processor::kForeignExceptionError,
         .text = "not an engine error."},
        {.name = "no memory",
         .function = [](void*) -> unsigned { throw std::bad_alloc(); },
         .code = Common::kOutOfMemoryErrorCode,
         .text = ""},
    };
    Looping looping;
    Log log;
    for (const Case& c : cases) {
        try {
            (void)looping.listener->_Execute(c.function, nullptr);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const Processor::Error& error) {
            EXPECT_EQ(error.Code(), c.code) << c.name;
            std::u16string text;
            error.GetText(text);
            EXPECT_THAT(Utf8(text), HasSubstr(c.text)) << c.name;
        }
        // The item goes back to the free list; the next call starts clean.
        const std::size_t before = log.entries.size();
        // The log grows by one in each round, so the four cases expect 1, 2, 3 and 4.
        EXPECT_EQ(looping.listener->_Execute(&AppendA, &log), before + 1) << c.name;
    }
}

TEST(ListenerTest, WhatAnAsynchronousFunctionThrowsIsReportedAndDropped) {
    // Declared before the loop and so destroyed after it; the capture is in place for as long as
    // the loop can report.
    test::EventCapture events;
    Looping looping;
    Log log;
    ASSERT_EQ(
        looping.listener->_Async(
            [](void*) -> unsigned { throw Processor::Error(LINE_TAG, 0x40007, u"<b>"); }, nullptr),
        1u);
    ASSERT_EQ(looping.listener->_Async([](void*) -> unsigned { throw std::logic_error("late"); },
                                       nullptr),
              1u);
    // Queued behind the two failing items, so both reports have been made once this returns. It
    // also shows that the loop survived them.
    EXPECT_EQ(looping.listener->_Execute(&AppendA, &log), 1u);

    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, Common::EventError);
    // The code 0x40007 comes apart as module 4 and code 7.
    EXPECT_EQ(seen[0].module, 4u);
    EXPECT_EQ(seen[0].code, 7u);
    // The opening bracket of the error text arrives doubled in the event, while the closing one
    // stays single.
    EXPECT_EQ(seen[0].text, u"A function run by a listener failed: <<b> (0x40007)");
    EXPECT_EQ(seen[1].module, Common::GetModuleCode(Processor::kForeignExceptionError));
    EXPECT_EQ(seen[1].code, Common::GetErrorCode(Processor::kForeignExceptionError));
    EXPECT_THAT(Utf8(seen[1].text), HasSubstr("late"));
}

// A thread blocked in _Execute on a listener that nobody serves.
struct CallerContext {
    Listener* listener;
    // Set after _Execute, so it stays false if the thread was cancelled inside the call.
    bool returned = false;
};

unsigned CallAndWait(void* raw) {
    auto* context = static_cast<CallerContext*>(raw);
    (void)context->listener->_Execute(&AppendA, nullptr);
    context->returned = true;
    return 0;
}

TEST(ListenerTest, ACallerCancelledWhileItsCallIsQueuedTakesTheCallBack) {
    AutoRef<Listener> listener(new Listener);
    CallerContext context{listener};
    Common::Thread caller(&CallAndWait, &context);
    ASSERT_TRUE(caller.Started());
    // Cancelling before the call is queued would leave nothing to take back, so the test waits for
    // the item first.
    EXPECT_TRUE(listener->WaitEvent());  // the call is queued
    caller.Terminate();
    EXPECT_FALSE(context.returned);
    // Nothing is left to run (AppendA with a null log would crash), and the
    // listener can go.
    EXPECT_EQ(listener->RunOneEvent(), 0u);
}

TEST(ListenerTest, ALoopThreadCancelledInAFunctionEndsTheCallWithTheTerminationError) {
    Looping looping;
    Semaphore started(0);
    // Never signalled, so cancellation is the one way out of the function below.
    Semaphore never(0);
    struct Blocking {
        Semaphore* started;
        Semaphore* never;
    } blocking{&started, &never};
    unsigned code = 0;
    // _Execute blocks its caller, so it runs on a worker while this thread cancels the loop.
    QvaTest::Worker caller([&] {
        try {
            (void)looping.listener->_Execute(
                [](void* raw) -> unsigned {
                    auto* b = static_cast<Blocking*>(raw);
                    // A frame with redzones, left behind by the cancellation.
                    char scratch[256];
                    std::snprintf(scratch, sizeof scratch, "%p", raw);
                    // Tells the test that the function is running, so the cancellation hits the
                    // loop inside it and not before.
                    b->started->Signal();
                    b->never->Wait();
                    return 0;
                },
                &blocking);
        } catch (const Common::Error& error) {
            code = error.Code();
        }
    });
    started.Wait();
    looping.thread->Terminate(0);
    // Shows that the caller is released although its function never returned, and has to precede
    // the read of code, which the worker writes.
    ASSERT_TRUE(caller.WaitDone(kSafetyMs));
    EXPECT_EQ(code, Processor::kListenerTerminatedError);
    // The loop counts as ended; the listener goes without waiting.
    EXPECT_TRUE(looping.listener->Wait());
}

}  // namespace
