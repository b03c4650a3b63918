/*
 * Drives a commit directly through the engine's callbacks and checks what comes out on its three
 * sides: progress states at the handler, questions at the messenger, and events in the log. A
 * callback reaches the commit of the calling thread while that commit is attached, so the tests
 * either call Attach themselves or let Prepare do it, and end the run with Done. The remaining
 * tests cover the checks on a computer's disks, the texts for its error codes, and the delegator
 * that passes calls on to another commit.
 */
#include "processor/diskadm/da_commit.h"

#include <gtest/gtest.h>

#include "da_api/da_callbacks.h"
#include "tests/processor/diskadm/recorders.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"

namespace {

using DaProcessor::CommitImpl;
using Processor::AutoRef;
using Processor::ShowMessageParams;
using test::State;

// The commit with its done state in reach.
class Commit final : public CommitImpl {
  public:
    using CommitImpl::_GetDoneState;
};

// A heap copy of a name, as the deferred file operations hand them over.
da_value Name(const char16_t* text) {
    const std::u16string name(text);
    // The extra unit holds the terminating zero, which the copy below includes: "/a" takes 3
    // units. Nothing here frees the buffer; it belongs to whoever receives the returned value.
    auto* buffer = new char16_t[name.size() + 1];
    std::copy(name.c_str(), name.c_str() + name.size() + 1, buffer);
    return reinterpret_cast<std::uintptr_t>(buffer);
}

// Gives each test a commit wired to a recording handler and messenger. The commit starts out
// detached, so a test that raises callbacks has to attach or prepare it first.
class DaCommitTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        commit->AppendHandler(handler);
        commit->SetMessenger(messenger);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT skips its own Done or Detach. The loop takes the
        // commit off the callback routing however often it was attached, before the machine goes
        // down and the commit is released.
        while (commit->IsAttached())
            commit->Detach();
        DaMachine::TearDown();
    }

    // Three renames queued on one partition: one pending operation that
    // weighs 3.
    void QueueThreeRenames() {
        // Writes are recorded as pending work while tmp is 0, so the renames are queued between
        // this line and the return to 1.
        Set(DAP_TMP, 0);
        Set(DAP_ID, Partition(8, 2));
        for (const char16_t* name : {u"/a", u"/b", u"/c"}) {
            Set(DAP_FILE_DELETE, Name(name));
            Set(DAP_FILE_RENAME, Name(u"/new"));
        }
        // Closes the list of files: the three pairs before it become one operation instead of
        // three.
        Set(DAP_FILE_START, 0);
        Set(DAP_TMP, 1);
    }

    const AutoRef<Commit> commit{new Commit};
    const AutoRef<test::StateRecorder> handler{new test::StateRecorder};
    // Answers 0, which is no button, until a test sets another answer.
    const AutoRef<test::AnsweringMessenger> messenger{new test::AnsweringMessenger(0)};
};

// Done undoes just what Prepare did. If Prepare attached the commit, Done detaches it; if it was
// attached before, it stays so until its owner calls Detach.
TEST_F(DaCommitTest, ACommitAttachesItselfOnlyWhenNothingIsAttached) {
    EXPECT_EQ(commit->Prepare(false), DaProcessor::Commit::PREPARED);
    EXPECT_TRUE(commit->IsAttached());
    commit->Done();
    EXPECT_FALSE(commit->IsAttached());

    // Attached by its operation: Prepare and Done leave the routing alone.
    commit->Attach();
    EXPECT_EQ(commit->Prepare(false), DaProcessor::Commit::PREPARED);
    commit->Done();
    EXPECT_TRUE(commit->IsAttached());
    commit->Detach();
    EXPECT_FALSE(commit->IsAttached());

    // A commit whose receiver is a commit lets that one prepare the run.
    const AutoRef<Commit> inner(new Commit);
    inner->SetCallbackHandler(commit);
    EXPECT_EQ(inner->Prepare(false), DaProcessor::Commit::PREPARED);
    EXPECT_FALSE(inner->IsAttached());
    EXPECT_TRUE(commit->IsAttached());
    // The outer commit attached itself on behalf of the inner one, so Done has to be called on the
    // outer one to detach it.
    commit->Done();
}

// The order of precedence is cancelled, then engine error, then finished. With a cancel and error
// 7 together the run counts as cancelled.
TEST_F(DaCommitTest, TheDoneStateTellsCancelledFromFailedFromFinished) {
    const struct {
        const char* name;
        bool cancel;
        std::uint64_t error;
        std::uint32_t done;
    } cases[] = {
        {.name = "finished", .cancel = false, .error = 0, .done = CommitImpl::DONE_FINISHED},
        {.name = "an engine error", .cancel = false, .error = 7, .done = CommitImpl::DONE_DA_ERROR},
        {.name = "cancelled wins", .cancel = true, .error = 7, .done = CommitImpl::DONE_CANCELLED},
        {.name = "cancelled", .cancel = true, .error = 0, .done = CommitImpl::DONE_CANCELLED},
    };
    for (const auto& c : cases) {
        // A new commit for each case, so that no mark or error is left over from the case before.
        const AutoRef<Commit> run(new Commit);
        ASSERT_EQ(run->Prepare(false), DaProcessor::Commit::PREPARED);
        if (c.cancel)
            run->Cancel();
        run->SetDaError(c.error);
        EXPECT_EQ(run->_GetDoneState(), c.done) << c.name;
        run->Done();
        // A new Prepare clears the cancel mark and the error.
        ASSERT_EQ(run->Prepare(false), DaProcessor::Commit::PREPARED);
        EXPECT_EQ(run->_GetDoneState(), CommitImpl::DONE_FINISHED) << c.name;
        run->Done();
    }
}

TEST_F(DaCommitTest, EachStepOfTheRunIsAProgressStateOnTheWholeRunsScale) {
    // The one pending operation weighs 3, so the whole run has a size of 3. The start stands at 0,
    // step 1 of 3 gives 3 * 1 / 3 = 1, the 0 of 0 call fills the share to 3, and the final commit
    // stays at 3.
    QueueThreeRenames();
    test::EventCapture events;
    // The event expected below is only of the information level, so the trace level is set to let
    // it through.
    Common::SetTraceLevel(Common::EventDebug);
    ASSERT_EQ(commit->Prepare(false), DaProcessor::Commit::PREPARED);

    DaCallCommitCallBack(DAP_FILE_START);
    DaCallResizerCallBack(1, 3);
    DaCallResizerCallBack(0, 0);  // a total of 0 is the whole share
    DaCallCommitCallBack(DAP_COMMIT);
    commit->Done();

    const auto& s = handler->states;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].flags, 0x1BBu);
    EXPECT_EQ(s[0].full_size, 3u);
    EXPECT_EQ(s[0].full_progress, 0u);
    EXPECT_EQ(s[0].operation_state, 2u);
    EXPECT_EQ(s[0].mode, Processor::ProgressMode{1});
    EXPECT_EQ(s[0].operation_text, u"Replace 3 file(s) that were in use");
    EXPECT_EQ(s[0].operation_label, u"Current operation progress:");
    EXPECT_EQ(s[1].flags, 0x10Eu);
    EXPECT_EQ(s[1].full_progress, 1u);
    // The operation's own bar takes the callback's numbers as they are, 1 of 3. They equal the
    // whole run's numbers here because this operation is the entire run.
    EXPECT_EQ(s[1].operation_duration, 3u);
    EXPECT_EQ(s[1].operation_progress, 1u);
    EXPECT_EQ(s[2].full_progress, 3u);
    EXPECT_EQ(s[3].flags, 0x1BFu);
    EXPECT_EQ(s[3].full_progress, 3u);
    EXPECT_EQ(s[3].full_size, 3u);
    EXPECT_EQ(s[3].operation_text, u"Synchronizing with the operating system...");

    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].module, 1u);
    EXPECT_EQ(seen[0].code, 504u);
    EXPECT_EQ(seen[0].level, Common::EventInformation);
    // The event names the kind of operation, while the progress text above carries the number of
    // files.
    EXPECT_EQ(seen[0].text, u"Pending operation 15 started: \"Replace files in use\"");
}

TEST_F(DaCommitTest, ChecksAndLockingReportTheirPartitionUntilTheRunIsCancelled) {
    const std::uint32_t home = Partition(8, 2);
    test::EventCapture events;
    Common::SetTraceLevel(Common::EventDebug);
    commit->Attach();  // as its operation does
    ASSERT_EQ(commit->Prepare(false), DaProcessor::Commit::PREPARED);
    // The last two numbers are the step and the total. Step 1 of 4 names the partition; the next
    // call, with partition 0 and 4 of 4, reports the end and brings back the general label.
    DaCallCheckCallBack(home, false, 1, 4);
    DaCallCheckCallBack(0, false, 4, 4);
    CallLockProgressCallBack(home, 1, 4, 1);
    CallLockProgressCallBack(0, 4, 4, 0);
    // From here on check and lock callbacks are dropped, but resizer progress still passes. Seven
    // callbacks are made in this test and five states arrive: two for the check, two for the lock
    // and one from the resizer.
    commit->Cancel();
    DaCallCheckCallBack(home, false, 2, 4);
    CallLockProgressCallBack(home, 2, 4, 1);
    DaCallResizerCallBack(1, 2);
    commit->Done();

    const auto& s = handler->states;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].flags, 0x12Cu);
    EXPECT_EQ(s[0].operation_label, u"Analyzing partition sda2 (/home)...");
    EXPECT_EQ(s[0].mode, Processor::ProgressMode{1});
    EXPECT_EQ(s[1].flags, 0x128u);  // finished: mode 2, progress 0
    EXPECT_EQ(s[1].operation_label, u"Current operation progress:");
    EXPECT_EQ(s[2].flags, 0x12Cu);
    EXPECT_EQ(s[2].operation_label, u"Locking partition sda2 (/home)...");
    EXPECT_EQ(s[3].flags, 0x28u);   // finished locking sets no mode
    EXPECT_EQ(s[4].flags, 0x10Eu);  // resizer progress goes on after the cancel
    // The handler hears of the cancel through its own call, not through a progress state.
    EXPECT_EQ(handler->cancellations, 1);

    const auto seen = events.Events();
    // One event for the check and one for the lock. The calls that report the end add none, and
    // neither do the two made after the cancel.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 503u);
    EXPECT_EQ(seen[0].text, u"Analyzing partition sda2 (/home)...");
    EXPECT_EQ(seen[1].code, 506u);
}

// The callback does not return before the messenger has answered, and the button decides the
// reply. Anything that is not retry, ignore or ignore all becomes an abort, including 0 for no
// button and a button such as reboot.
TEST_F(DaCommitTest, ADiskErrorIsAQuestionWhoseAnswerGoesBackToTheDiskLayer) {
    const struct {
        unsigned answer;
        fdisk_error_callback_reply reply;
    } answers[] = {
        {ShowMessageParams::BUTTON_RETRY, FDISK_REPLY_RETRY},
        {ShowMessageParams::BUTTON_IGNORE, FDISK_REPLY_IGNORE},
        {ShowMessageParams::BUTTON_IGNORE_ALL, FDISK_REPLY_IGNORE_ALL},
        {ShowMessageParams::BUTTON_CANCEL, FDISK_REPLY_ABORT},
        {0, FDISK_REPLY_ABORT},
        {ShowMessageParams::BUTTON_REBOOT, FDISK_REPLY_ABORT},
    };
    // The partition 8:17 is on the second disk of the machine. The message counts disks from 1,
    // hence "hard disk 2" below.
    const std::uint32_t second_disk = DiskOf(Partition(8, 17));
    commit->Attach();
    for (const auto& a : answers) {
        messenger->SetAnswer(a.answer);
        EXPECT_EQ(CallFdiskErrorCallBack(second_disk, Fdisk::DISK_OP_READ, 77, 0), a.reply)
            << std::hex << a.answer;
    }
    // One question for each call. An earlier "ignore all" is handed to the disk layer but not
    // remembered here, so the three errors after it are still asked about.
    ASSERT_EQ(messenger->asked.size(), std::size(answers));
    const ShowMessageParams& asked = messenger->asked[0];
    EXPECT_EQ(asked.code, Common::CreateMessageCode(1, 500));
    EXPECT_EQ(asked.flags, 0x20E11u);
    EXPECT_EQ(asked.short_text, u"Failed to read data from the disk.");
    EXPECT_EQ(asked.text, u"Failed to read from the sector 77 of the hard disk 2");

    // An operation without texts still asks; an unknown disk is disk 0.
    (void)CallFdiskErrorCallBack(second_disk, Fdisk::DISK_OP_FLUSH, 1, 0);
    EXPECT_TRUE(messenger->asked.back().short_text.empty());
    EXPECT_TRUE(messenger->asked.back().text.empty());
    (void)CallFdiskErrorCallBack(999, Fdisk::DISK_OP_SYNC, 1, 0);
    EXPECT_EQ(messenger->asked.back().text,
              u"Failed to synchronize the hard disk 0 with the operating system");
}

// An engine error does two things: it writes one error event, whose wording depends on the
// operation and on the detailed flag, and it becomes the commit's error. The partition is named
// with its mount point in each wording.
TEST_F(DaCommitTest, AnEngineErrorIsAnEventAndTheRunsError) {
    const std::uint32_t home = Partition(8, 2);
    const Common::Error failure(LINE_TAG, 0x170005, u"bad sector");
    const struct {
        const char* name;
        da_property operation;
        bool detailed;
        const char16_t* starts;
    } cases[] = {
        {.name = "a check",
         .operation = DAP_CHECK,
         .detailed = false,
         .starts = u"Check partition \"sda2 (/home)\" was terminated."},
        {.name = "another operation",
         .operation = DAP_ID,
         .detailed = false,
         .starts = u"Operation with partition \"sda2 (/home)\" was terminated."},
        {.name = "detailed", .operation = DAP_ID, .detailed = true, .starts = u"Error code "},
        {.name = "a detailed check",
         .operation = DAP_CHECK,
         .detailed = true,
         .starts = u"Check error code "},
    };
    commit->Attach();
    for (const auto& c : cases) {
        // A new capture for each case, so the count of one event below belongs to this call alone.
        test::EventCapture events;
        DaCallErrorCallBack(0, home, c.operation, failure, c.detailed);
        const auto seen = events.Events();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].level, Common::EventError);
        EXPECT_EQ(seen[0].code, 502u);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(seen[0].text.rfind(c.starts, 0), 0u) << c.name;
        if (c.detailed) {
            EXPECT_NE(seen[0].text.find(u"\"bad sector\" on partition \"sda2 (/home)\""),
                      std::u16string::npos)
                << c.name;
        }
    }
    // The commit keeps the error's code as it was given, without the text.
    EXPECT_EQ(commit->GetDaError(), 0x170005u);
    // A later report replaces the stored value even when it is a success, so the error of the last
    // callback counts and not the first failure.
    DaCallErrorCallBack(0, home, DAP_ID, Common::Success, false);
    EXPECT_EQ(commit->GetDaError(), 0u);
}

// A computer is usable when it has no error of its own and its disks are supported. The start-up
// flag lets code 66 pass but not another code such as 3. A computer that is refused leads to
// exactly one message.
TEST_F(DaCommitTest, AComputerWithoutAUsableDiskIsExplained) {
    // Gives each disk of the local computer the same code; a code of 0 makes them supported again,
    // which the healthy case relies on.
    const auto every_disk = [](std::uint32_t code) {
        const auto local = diskkit::Model().GetComputer(1);
        for (const std::uint32_t disk : local->disks)
            diskkit::Model().SetDiskUnsupported(disk, code);
    };
    const struct {
        const char* name;
        unsigned flags;
        std::uint32_t unsupported;
        std::uint32_t computer_error;
        bool usable;
        const char16_t* text;
    } cases[] = {
        {.name = "healthy",
         .flags = 0,
         .unsupported = 0,
         .computer_error = 0,
         .usable = true,
         .text = nullptr},
        {.name = "unsupported disks",
         .flags = 0,
         .unsupported = 66,
         .computer_error = 0,
         .usable = false,
         .text = u"The disk engine has detected unsupported hard disk drives. It does not support "
                 u"dynamic disks, disk overlay drivers, etc."},
        {.name = "admitted by the start-up flag",
         .flags = DA_STARTUP_EV_DISK,
         .unsupported = 66,
         .computer_error = 0,
         .usable = true,
         .text = nullptr},
        {.name = "another unsupported code",
         .flags = DA_STARTUP_EV_DISK,
         .unsupported = 3,
         .computer_error = 0,
         .usable = false,
         .text = nullptr},
        {.name = "a computer error",
         .flags = 0,
         .unsupported = 0,
         .computer_error = 3,
         .usable = false,
         .text = u"Cannot get exclusive access to the hard disk drives."},
    };
    for (const auto& c : cases) {
        // The flag is an argument of DaStartup, so the engine has to be stopped and started for
        // each case. The disk codes and the computer error are set afterwards, on the running
        // model.
        DaCleanup();
        DaStartup(c.flags);
        every_disk(c.unsupported);
        diskkit::Model().SetComputerError(1, c.computer_error);
        messenger->asked.clear();
        EXPECT_EQ(commit->ProcessComputerErrors(0, false), c.usable) << c.name;
        EXPECT_EQ(messenger->asked.size(), c.usable ? 0u : 1u) << c.name;
        // A case without a text checks only how many messages were shown. The second condition
        // keeps asked[0] from being read when the expected message did not come.
        if (c.text != nullptr && !messenger->asked.empty()) {
            EXPECT_EQ(messenger->asked[0].short_text, c.text) << c.name;
            EXPECT_EQ(messenger->asked[0].flags, 0x31u) << c.name;
        }
    }

    // No computer open: false, and nothing is shown.
    messenger->asked.clear();
    Set(DAP_COMPUTER, 0);
    EXPECT_FALSE(commit->ProcessComputerErrors(0, true));
    EXPECT_TRUE(messenger->asked.empty());

    // Closing comes before the message.
    const std::uint32_t archive = diskkit::Model().AddArchiveComputer({});
    Set(DAP_COMPUTER, archive);
    bool closed_first = false;
    // The hook runs while the message is being asked. It looks the archive up in the model at that
    // moment, so it can tell closing before the message from closing after it.
    messenger->hook = [&] { closed_first = !diskkit::Model().GetComputer(archive).has_value(); };
    EXPECT_FALSE(commit->ProcessComputerErrors(0, true));
    EXPECT_TRUE(closed_first);
    EXPECT_EQ(messenger->asked.back().short_text,
              u"The disk engine has not found any hard disk drives.");
}

TEST_F(DaCommitTest, ComputerErrorCodesHaveTheirTexts) {
    // Both strings start with text in them, so the check for code 0 proves that they are emptied
    // and not just left alone.
    Processor::String text(u"x"), details(u"y");
    EXPECT_TRUE(commit->GetComputerErrorText(text, details, 0));
    EXPECT_TRUE(text.empty() && details.empty());
    EXPECT_TRUE(commit->GetComputerErrorText(text, details, 8));
    EXPECT_EQ(text, u"Reboot required");
    // 5 is a gap inside the range of known codes; 9 and 1000 lie above it. The return value tells
    // that the code is unknown, but a general text is filled in all the same, so a caller can show
    // it.
    for (const std::uint64_t unknown : {5u, 9u, 1000u}) {
        EXPECT_FALSE(commit->GetComputerErrorText(text, details, unknown));
        EXPECT_EQ(text, u"Disk access error");
    }
}

TEST(DaCommitDelegatorTest, WithoutATargetItCannotRun) {
    // A delegator may be made with nullptr. Prepare then fails, and the two queries answer "not
    // cancelled" and 0.
    const AutoRef<DaProcessor::CommitDelegator> none(new DaProcessor::CommitDelegator(nullptr));
    EXPECT_EQ(none->Prepare(true), DaProcessor::Commit::PREPARE_FAILED);
    EXPECT_FALSE(none->IsCanceled());
    EXPECT_EQ(none->GetDaError(), 0u);

    const AutoRef<Commit> target(new Commit);
    const AutoRef<DaProcessor::CommitDelegator> to(new DaProcessor::CommitDelegator(target));
    // The delegator passes the error and the cancel on, so they are read back from the target and
    // not from the delegator.
    to->SetDaError(9);
    EXPECT_EQ(target->GetDaError(), 9u);
    to->Cancel();
    EXPECT_TRUE(target->IsCanceled());
    EXPECT_EQ(to->_GetDoneState(), 0u);
}

}  // namespace
