/*
 * Runs whole operations through Prepare, Execute and Done against the disk kit and checks the
 * result, the progress the caller is told and the events. TestOperation lets a test step in at
 * chosen points of a run, and CallerProgress stands for the caller and records what it receives.
 * Cancel state, callback receivers and engine errors belong to a single run and its thread, so
 * several tests prepare twice, cancel from another thread or run two operations side by side. The
 * rest covers saved batches, summaries, undoing to a mark and restart requests.
 */
#include "processor/diskadm/da_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "da_api/da_callbacks.h"
#include "da_api/engine_restart.h"
#include "da_api/kit_control.h"
#include "platform/diskkit/kit_events.h"
#include "processor/diskadm/reboot_request.h"
#include "tests/processor/diskadm/receivers.h"
#include "tests/processor/diskadm/recorders.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"

namespace {

using Processor::AutoRef;
using test::State;

// An operation whose commit does what the test says before the kit commits.
class TestOperation final : public DaProcessor::OperationImpl {
  public:
    using OperationImpl::GetCommit;

    // Execute turns this state into its result. A forced state skips the real preparation of the
    // commit.
    std::uint32_t _PrepareCommit(DaProcessor::Commit* commit) override {
        return forced_state ? *forced_state : OperationImpl::_PrepareCommit(commit);
    }
    bool _Commit(DaProcessor::Commit* commit) override {
        // Runs inside Execute, on its thread and before the base class commits, so what it raises
        // or reports belongs to the run.
        if (work)
            work(commit);
        return OperationImpl::_Commit(commit);
    }
    bool StartComputer() override {
        // Comes before the base class starts the engine, while the operation's own receiver is the
        // one that answers.
        if (on_start)
            on_start();
        return OperationImpl::StartComputer();
    }
    // Decides how a volume that cannot be locked during the start is answered: taken at the
    // restart when true, aborted when false.
    bool CanAutopart() const override { return autopart; }

    std::function<void(DaProcessor::Commit*)> work;
    std::function<void()> on_start;
    std::optional<std::uint32_t> forced_state;
    bool autopart = true;
};

// What a caller hands to Prepare: its progress commit, which records what it
// is told, and its receiver of the kit's callbacks.
class CallerProgress final : public test::RecordingProgressCommit, public test::RecordingReceiver {
  public:
    // Presents the object as a progress commit. The receiver side is reached through
    // _QueryInterface.
    const Processor::MetaClass* GetInterfaceClass() const override {
        return Processor::ProgressCommit::GetMetaClass();
    }
    // Asks the two bases in turn, so one object serves both roles. An interface that both know is
    // answered by the progress side, because it is asked first.
    QueryResult _QueryInterface(Processor::iface_id id) const override {
        if (QueryResult answer = RecordingProgressCommit::_QueryInterface(id))
            return answer;
        return RecordingReceiver::_QueryInterface(id);
    }
};

using OperationTest = test::DaMachine;

TEST_F(OperationTest, ARunReportsItsProgressOnTheOperationsScale) {
    const AutoRef<TestOperation> operation(new TestOperation);
    const AutoRef<CallerProgress> caller(new CallerProgress);
    operation->work = [](DaProcessor::Commit* commit) {
        // The caller's scale is 1000 whatever size the commit reports: 500 of 1000 stays 500, and
        // 1 of 3 becomes 333, rounded down.
        const struct { std::uint32_t size, progress; } steps[] = {{1000, 500}, {3, 1}};
        for (const auto& step : steps) {
            State state;
            state.flags = State::FULL_SIZE;
            state.full_size = step.size;
            state.SetFullProgress(step.progress);
            commit->SetProgressState(state);
        }
        // An operation progress before any duration is dropped; 0 always passes.
        State early;
        early.SetOperationProgress(7);
        commit->SetProgressState(early);
        State zero;
        zero.SetOperationProgress(0);
        commit->SetProgressState(zero);
    };
    ASSERT_TRUE(operation->Prepare(caller));
    EXPECT_EQ(operation->Execute(caller), Processor::Operation::RESULT_DONE);
    operation->Done();
    EXPECT_FALSE(operation->GetCommit()->IsAttached());

    std::vector<std::uint32_t> full;
    std::vector<std::uint32_t> progress;
    for (const State& told : caller->told) {
        EXPECT_EQ(told.flags & State::FULL_SIZE, 0u);  // never passed on
        if (told.flags & State::FULL_PROGRESS)
            full.push_back(told.full_progress);
        if (told.flags & State::OPERATION_PROGRESS)
            progress.push_back(told.operation_progress);
    }
    // The kit's commit of nothing ends the run: a whole of 0 is complete.
    EXPECT_EQ(full, (std::vector<std::uint32_t>{500, 333, 1000}));
    // The 7 is missing because no duration had been told. One of the zeros is the state sent by
    // the test; the other comes from the run itself.
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(OperationTest, ACancelFromAnotherThreadEndsTheRunAsCancelled) {
    const AutoRef<TestOperation> operation(new TestOperation);
    // Atomic because the cancelling thread polls it. saw_cancel can be a plain bool: it is written
    // inside Execute, which runs on the test's own thread.
    std::atomic<bool> working{false};
    bool saw_cancel = false;
    operation->work = [&](DaProcessor::Commit*) {
        working = true;
        // The limit turns a cancel that never arrives into a failed test instead of one that
        // hangs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!operation->IsCanceled() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Other writes on this thread lower the flag; the cancel stays.
        DaSetProperty(DAP_TMP, 1);
        saw_cancel = operation->IsCanceled();
    };
    ASSERT_TRUE(operation->Prepare(nullptr));
    std::thread canceller([&] {
        // Waits until the work has begun, so that the cancel hits a run in progress and not its
        // preparation.
        while (!working)
            std::this_thread::yield();
        operation->Cancel();
    });
    EXPECT_EQ(operation->Execute(nullptr), Processor::Operation::RESULT_CANCELLED);
    canceller.join();
    operation->Done();
    EXPECT_TRUE(saw_cancel);
}

// Prepare refuses to start but does not use the cancel up, so the caller can still ask why it
// failed. It is Done that clears it, and it has to be called after a failed Prepare too.
TEST_F(OperationTest, ACancelBeforePrepareIsKeptUntilTheRunEnds) {
    const AutoRef<TestOperation> operation(new TestOperation);
    operation->Cancel();
    EXPECT_FALSE(operation->Prepare(nullptr));
    EXPECT_TRUE(operation->IsCanceled());
    operation->Done();
    // The next run starts afresh.
    EXPECT_TRUE(operation->Prepare(nullptr));
    EXPECT_FALSE(operation->IsCanceled());
    EXPECT_EQ(operation->Execute(nullptr), Processor::Operation::RESULT_DONE);
    operation->Done();
}

// A run prepared again without Done: the first commit must not stay on the
// thread's receivers, or it would take every later run's callbacks.
TEST_F(OperationTest, PreparingAgainWithoutDoneLeavesNoStaleReceiver) {
    const AutoRef<TestOperation> operation(new TestOperation);
    const AutoRef<CallerProgress> caller(new CallerProgress);
    ASSERT_TRUE(operation->Prepare(caller));
    // Holds its own reference, because the second Prepare gives the operation a new commit and the
    // first one is still examined afterwards.
    const AutoRef<DaProcessor::Commit> first = operation->GetCommit();
    ASSERT_TRUE(operation->Prepare(caller));
    EXPECT_FALSE(first->IsAttached());
    EXPECT_EQ(operation->Execute(caller), Processor::Operation::RESULT_DONE);
    operation->Done();
    EXPECT_FALSE(operation->GetCommit()->IsAttached());
    // Raised after the run has ended. A receiver left behind by either Prepare would record this
    // snapshot.
    diskkit::RaiseSnapshot(5, true);
    EXPECT_TRUE(caller->Calls().empty());
}

// States and results are numbered differently: state 1 gives result 2 and state 2 gives result 1.
// A state outside the known ones, such as 7, ends like state 2.
TEST_F(OperationTest, TheCommitsPrepareStateDecidesTheResult) {
    const struct {
        std::uint32_t state;
        std::int32_t result;
    } cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {7, 1}};
    for (const auto& c : cases) {
        const AutoRef<TestOperation> operation(new TestOperation);
        operation->forced_state = c.state;
        // The forced state does not matter yet: Prepare succeeds for each of the five, and the
        // difference shows in what Execute returns.
        ASSERT_TRUE(operation->Prepare(nullptr));
        EXPECT_EQ(operation->Execute(nullptr), c.result) << c.state;
        operation->Done();
    }
}

TEST_F(OperationTest, ABatchThatCannotBeLoadedFailsThePrepare) {
    const AutoRef<TestOperation> operation(new TestOperation);
    // The batch carries a version the engine does not accept. Selecting it is not an error; it is
    // read in Prepare, which then fails with code 5 and logs one event.
    operation->SelectDaBatch("disk-ops 9\n");
    test::EventCapture events;
    EXPECT_FALSE(operation->Prepare(nullptr));
    operation->Done();
    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, Common::EventError);
    EXPECT_EQ(seen[0].module, 10u);
    EXPECT_EQ(seen[0].code, 1u);
    EXPECT_EQ(seen[0].text.rfind(u"Unable to prepare operations. Error code: 5 \"Internal error: "
                                 u"incorrect version\"",
                                 0),
              0u);

    // A batch the kit saved loads again and is committed with the run.
    Set(DAP_TMP, 0);
    // Written with tmp at 0, so this selection is the one record in the history that Save can
    // store.
    Set(DAP_ID, Partition(8, 2));
    Set(DAP_TMP, 1);
    // The saved batch takes the place of the unusable one selected above, so the next Prepare
    // loads this one.
    ASSERT_TRUE(operation->Save());
    // Empties the history, so the one record found after Prepare can only have come from the
    // batch.
    DaDiscard();
    ASSERT_TRUE(operation->Prepare(nullptr));
    EXPECT_EQ(diskkit::History().Length(), 1u);
    EXPECT_EQ(operation->Execute(nullptr), Processor::Operation::RESULT_DONE);
    operation->Done();
    // The commit has used up the loaded record.
    EXPECT_TRUE(diskkit::History().Empty());
}

TEST_F(OperationTest, TheSummaryListsTheQueuedWorkAndIsKeptBySave) {
    Set(DAP_TMP, 0);
    Set(DAP_ID, Partition(8, 2));
    for (const char16_t* name : {u"/a", u"/b", u"/c"}) {
        // Two characters and the terminating zero. The buffer is handed over with the property
        // write and is not freed here.
        auto* buffer = new char16_t[3];
        std::copy(name, name + 3, buffer);
        Set(DAP_FILE_DELETE, reinterpret_cast<std::uintptr_t>(buffer));
    }
    Set(DAP_FILE_START, 0);
    Set(DAP_TMP, 1);

    const AutoRef<TestOperation> operation(new TestOperation);
    // The summary is added to what the string already holds, on a new line. The empty string used
    // further down gets no leading line break.
    Processor::String summary(u"Restore");
    operation->GetSummaryText(summary);
    EXPECT_EQ(summary, u"Restore\nReplace 3 file(s) that were in use\n");
    EXPECT_FALSE(operation->IsSaved());
    EXPECT_TRUE(operation->Save());
    // With the history empty, the second summary has to come from what Save stored in the
    // operation.
    DaDiscard();
    Processor::String saved;
    operation->GetSummaryText(saved);
    EXPECT_EQ(saved, u"Replace 3 file(s) that were in use\n");
    std::string batch;
    ASSERT_TRUE(operation->GetDaBatch(batch));
    EXPECT_NE(batch.find("file_start 0"), std::string::npos);
}

// A volume that cannot be locked while the operation starts the engine: its
// own receiver answers, in front of the caller's; once the run works, the
// caller's receiver answers again.
TEST_F(OperationTest, AVolumeThatCannotBeLockedIsTakenAtTheRestartWhenTheOperationMayRepartition) {
    const struct {
        const char* name;
        bool autopart;
        fdisk_error_callback_reply while_starting;
    } cases[] = {
        {.name = "may repartition: lock at the restart",
         .autopart = true,
         .while_starting = FDISK_REPLY_LOCK_AT_RESTART},
        {.name = "may not: the lock fails, whatever the caller would answer",
         .autopart = false,
         .while_starting = FDISK_REPLY_ABORT},
    };
    for (const auto& c : cases) {
        const AutoRef<TestOperation> operation(new TestOperation);
        const AutoRef<CallerProgress> caller(new CallerProgress);  // answers "ignore"
        operation->autopart = c.autopart;
        // Both replies start as "none", so a hook that did not run would fail the comparisons
        // below.
        diskkit::reply while_starting = diskkit::REPLY_NONE;
        diskkit::reply while_working = diskkit::REPLY_NONE;
        // Raised while the engine starts. The return value is the reply of the receiver that took
        // the error.
        operation->on_start = [&] { while_starting = diskkit::RaiseLockError(7, 0, L"busy"); };
        operation->work = [&](DaProcessor::Commit*) {
            while_working = diskkit::RaiseLockError(8, 0, L"busy");
        };
        ASSERT_TRUE(operation->Prepare(caller)) << c.name;
        EXPECT_EQ(operation->Execute(caller), Processor::Operation::RESULT_DONE) << c.name;
        operation->Done();
        // The two replies are of different enumeration types, so they are compared as numbers.
        EXPECT_EQ(static_cast<std::uint32_t>(while_starting),
                  static_cast<std::uint32_t>(c.while_starting))
            << c.name;
        EXPECT_EQ(while_working, diskkit::REPLY_IGNORE) << c.name;
        const auto calls = caller->Calls();
        // The caller saw volume 8 but not volume 7: the error during the start was kept from it in
        // both cases, even where the reply was an abort.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].name, "lock error") << c.name;
        EXPECT_EQ(calls[0].value, 8u) << c.name;
    }
}

// What a run has recorded: its writes, as the kit's history holds them.
std::vector<std::uint32_t> RecordedProperties() {
    std::vector<std::uint32_t> properties;
    // Applied leaves out records that were undone, so the list shows what an undo has left.
    for (const diskkit::history_record& record : diskkit::History().Applied())
        properties.push_back(record.property);
    return properties;
}

// A write that is recorded returns a value that serves as its mark. _Undo takes back the marked
// record and what came after it: with the records ID, OP_MARK, ID, LABEL and the second as the
// mark, only the first ID is left. The caller's tmp setting and stack must come through unchanged.
TEST_F(OperationTest, UndoGoesBackToAndIncludingTheMark) {
    const std::uint32_t home = Partition(8, 2);
    const std::uint32_t data = Partition(8, 17);
    // Which of the four records below is the mark: 0 to 3, or a value that
    // is no record of the history.
    enum mark_kind : int { kNone = -1, kAboveLast = -2, kDropped = -3 };
    const struct {
        const char* name;
        int mark;
        std::vector<std::uint32_t> left;  // the records before the closing flush
    } cases[] = {
        {.name = "the op_mark in the middle", .mark = 1, .left = {DAP_ID}},
        {.name = "the last record", .mark = 3, .left = {DAP_ID, DAP_OP_MARK, DAP_ID}},
        {.name = "the first record", .mark = 0, .left = {}},
        // A mark of 0 is what a write answers that was not recorded (tmp on):
        // nothing was recorded after it, and nothing recorded before it goes.
        {.name = "no mark (0)", .mark = kNone, .left = {DAP_ID, DAP_OP_MARK, DAP_ID, DAP_LABEL}},
        {.name = "a mark newer than the last record",
         .mark = kAboveLast,
         .left = {DAP_ID, DAP_OP_MARK, DAP_ID, DAP_LABEL}},
        // Undone and replaced by a newer write: only what came after it goes.
        {.name = "a mark the history no longer holds",
         .mark = kDropped,
         .left = {DAP_ID, DAP_OP_MARK, DAP_ID}},
    };
    for (const auto& c : cases) {
        DaDiscard();
        Set(DAP_TMP, 0);
        // A braced list is evaluated from left to right, so the index of a mark is also the place
        // of its record in the history.
        std::vector<da_value> marks = {Set(DAP_ID, home), Set(DAP_OP_MARK, 0), Set(DAP_ID, data)};
        da_value mark = 0;
        if (c.mark == kDropped) {
            // Records a label, takes it back and records another one. The history again has four
            // records, but the mark in hand belongs to the one that is gone. Only the newer label
            // is undone, which leaves three.
            const da_value dropped = Set(DAP_LABEL, 1);
            ASSERT_TRUE(DaUndo(false, false, 0));
            Set(DAP_LABEL, 2);
            mark = dropped;
        } else {
            marks.push_back(Set(DAP_LABEL, 1));
            // One above the newest mark stands for a record that does not exist yet, so there is
            // nothing to undo.
            mark = c.mark >= 0            ? marks[static_cast<std::size_t>(c.mark)]
                   : c.mark == kAboveLast ? marks.back() + 1
                                          : 0;
        }
        // A 0 here would mean that the writes were not recorded, and the cases would then all test
        // the "no mark" path.
        ASSERT_NE(marks.back(), 0u) << c.name;
        Set(DAP_PUSH, DAP_SORT_DISK);  // a caller's own record on the stack
        Set(DAP_TMP, 1);               // the caller's tmp comes back

        const AutoRef<TestOperation> operation(new TestOperation);
        operation->_Undo(mark);
        EXPECT_EQ(RecordedProperties(), c.left) << c.name;
        EXPECT_EQ(Get(DAP_TMP), 1u) << c.name;
        EXPECT_EQ(Get(DAP_STACK_LEN), 1u) << c.name;
        // Takes the caller's record off again, so the next case also starts from an empty stack
        // and can expect a length of 1.
        Set(DAP_POP, 0);
    }

    // With tmp off, the closing flush is recorded after what is left.
    DaDiscard();
    Set(DAP_TMP, 0);
    Set(DAP_ID, home);
    const da_value mark = Set(DAP_OP_MARK, 0);
    Set(DAP_ID, data);
    const AutoRef<TestOperation> operation(new TestOperation);
    operation->_Undo(mark);
    // The second selection and the mark are gone. The flush is listed because tmp is 0 again when
    // _Undo issues it; in the cases above tmp was 1 and it left no record.
    EXPECT_EQ(RecordedProperties(), (std::vector<std::uint32_t>{DAP_ID, DAP_FLUSH}));
    EXPECT_EQ(Get(DAP_TMP), 0u);
}

TEST(RebootRequestTest, ARestartIsRefusedWhateverAsksForIt) {
    test::EventCapture events;
    // No request function is set at this point, so the refusal and its warning come from
    // RequestReboot itself.
    EXPECT_FALSE(DaProcessor::RequestReboot(nullptr, nullptr));
    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, Common::EventWarning);
    EXPECT_EQ(seen[0].code, 507u);

    // Static because the function below captures nothing; a static variable can be used without a
    // capture.
    static int asked = 0;
    DaProcessor::SetRebootRequest([](Processor::Messenger*, Processor::RebootHandler*) {
        ++asked;
        // Even when the request function agrees and asks for the restart, RestartComputer answers
        // false, and that is what the caller gets.
        return DaProcessor::RestartComputer();
    });
    EXPECT_FALSE(DaProcessor::RequestReboot(nullptr, nullptr));
    EXPECT_EQ(asked, 1);
    DaProcessor::SetRebootRequest(nullptr);
}

// Two requests run an operation each on their own thread: each sees its own
// callbacks, its own cancel and its own errors.
TEST_F(OperationTest, TwoOperationsOnTwoThreadsKeepToThemselves) {
    struct run {
        AutoRef<TestOperation> operation{new TestOperation};
        AutoRef<CallerProgress> caller{new CallerProgress};
        std::int32_t result = -1;
        // Neither 0 nor the error 6 of the other thread, so a value that was never read would be
        // noticed.
        da_value error_seen = 99;
        std::uint64_t da_error = 0;
    } a, b;
    const Common::Error failure(LINE_TAG, 0x170005);
    a.operation->work = [&](DaProcessor::Commit*) {
        DaCallErrorCallBack(0, Partition(8, 2), DAP_ID, failure, false);
    };
    // prepared brings together both threads and the test itself, hence 3. erred makes the second
    // thread read its error only after the first has caused one. cancelled holds both threads back
    // from Execute until the test has cancelled the second operation.
    std::latch prepared(3), cancelled(1), erred(2);
    std::thread first([&] {
        // EXPECT and not ASSERT: an ASSERT would leave the thread's function early, and the others
        // would wait at the latch for good.
        EXPECT_TRUE(a.operation->Prepare(a.caller));
        prepared.arrive_and_wait();
        // Both operations are prepared by now, so a receiver shared between the threads would
        // record two snapshots or the wrong one.
        diskkit::RaiseSnapshot(11, true);
        DaSetProperty(da_property(1), 0);  // error 6, on this thread only
        // Counts down without waiting, since the first thread needs nothing from the second at
        // this point.
        erred.count_down();
        cancelled.wait();
        a.result = a.operation->Execute(a.caller);
        a.da_error = a.operation->GetCommit()->GetDaError();
        a.operation->Done();
    });
    std::thread second([&] {
        EXPECT_TRUE(b.operation->Prepare(b.caller));
        prepared.arrive_and_wait();
        diskkit::RaiseSnapshot(22, false);
        erred.arrive_and_wait();
        b.error_seen = DaGetProperty(DAP_ERROR);
        cancelled.wait();
        b.result = b.operation->Execute(b.caller);
        b.da_error = b.operation->GetCommit()->GetDaError();
        b.operation->Done();
    });
    prepared.arrive_and_wait();
    // Comes from a third thread, after Prepare and before Execute. Only the second operation may
    // notice it.
    b.operation->Cancel();
    cancelled.count_down();
    // The results are plain fields written by the threads, so they may be read only after both
    // joins.
    first.join();
    second.join();

    // The first run fails through the engine error raised in its work; the second ends as
    // cancelled without seeing that error.
    EXPECT_EQ(a.result, Processor::Operation::RESULT_FAILED);
    EXPECT_EQ(b.result, Processor::Operation::RESULT_CANCELLED);
    EXPECT_FALSE(a.operation->IsCanceled());
    EXPECT_EQ(a.da_error, 0x170005u);
    EXPECT_EQ(b.da_error, 0u);
    EXPECT_EQ(b.error_seen, 0u);
    const auto a_calls = a.caller->Calls();
    const auto b_calls = b.caller->Calls();
    ASSERT_EQ(a_calls.size(), 1u);
    EXPECT_EQ(a_calls[0].name, "snapshot");
    EXPECT_EQ(a_calls[0].value, 11u);
    ASSERT_EQ(b_calls.size(), 1u);
    EXPECT_EQ(b_calls[0].value, 22u);
}

}  // namespace
