// The archive layer's progress and error questions, as they reach an
// operation's progress commit and its messenger.
#include "processor/backup/arch_progress.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "file/unix/os_files.h"
#include "processor/format/form_msi.h"
#include "tests/processor/backup/recorders.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::ArchProgress;
using Processor::AutoRef;
using State = Processor::ProgressHandler::_tagProgressState;

// Builds an error that carries only a code and the LINE_TAG location. Tests that compare the
// message text construct their Error with a message instead.
Common::Error Failure(unsigned code) {
    return Common::Error(LINE_TAG, code);
}

// Copies the view into a std::u16string, so the result can be searched with rfind and compared
// with strings joined from base_.
std::u16string Text(const Processor::String& s) {
    return std::u16string(s.view());
}

TEST(ArchProgressTest, ProgressIsPublishedPerMilleAndTheFileAsLabel) {
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit);
    ArchProgress progress(commit, nullptr);
    // The final 0 comes after 100 on purpose: a value lower than the last one must still be
    // published, not dropped or clamped.
    for (const unsigned percent : {37u, 100u, 0u})
        progress.SetProgress(percent);
    progress.SetFileName(u"/srv/data/file");

    // This has to be an ASSERT, because the checks below index up to states[3] and would read past
    // the end if a state were missing.
    ASSERT_EQ(commit->states.size(), 4u);
    const unsigned expected[] = {370, 1000, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const State& s = commit->states[i];
        // The flags tell the receiver which fields of a state are filled in. Each percentage sets
        // value and duration together, so 37 arrives as 370 out of 1000.
        EXPECT_EQ(s.flags, State::OPERATION_PROGRESS | State::OPERATION_DURATION);
        EXPECT_EQ(s.operation_progress, expected[i]);
        EXPECT_EQ(s.operation_duration, 1000u);
    }
    // The label travels in a state of its own, with no progress flag, so a new file name cannot
    // reset the published percentage.
    EXPECT_EQ(commit->states[3].flags, unsigned(State::OPERATION_LABEL));
    EXPECT_EQ(commit->states[3].operation_label, Processor::String(u"/srv/data/file"));
}

TEST(ArchProgressTest, WithoutACommitNothingIsReportedAndEveryErrorStopsAfterAnEvent) {
    ArchProgress progress(nullptr, nullptr);
    // Neither setter has a result to check. The test passes here if both calls get through a null
    // commit without crashing.
    progress.SetProgress(50);
    progress.SetFileName(u"x");
    test::EventCapture capture;
    // The dir_and_ident overload handles backup errors and the overload with a name handles
    // restore errors. The two restore codes then cover the permission failure, 0x170001, and an
    // ordinary failure. An answer of 0 means stop.
    EXPECT_EQ(progress.OnError(i_dir::dir_and_ident{}, Failure(0x40011)), 0u);
    EXPECT_EQ(progress.OnError(nullptr, u"f", Failure(0x170001)), 0u);
    EXPECT_EQ(progress.OnError(nullptr, u"f", Failure(0x40004)), 0u);
    const std::vector<test::SeenEvent> events = capture.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].level, Common::EventError);
    // The event splits the error code into halves: 0x40004 gives module 4 from the high 16 bits
    // and code 4 from the low 16 bits.
    EXPECT_EQ(events[2].module, 4u);
    EXPECT_EQ(events[2].code, 4u);
    // Using rfind with position 0 tests for a prefix, so the details that follow the first line of
    // the event are left open.
    EXPECT_EQ(events[2].text.rfind(u"Failed to restore file or folder 'f'.\n", 0), 0u);

    // A commit without a messenger is the same.
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit);
    ArchProgress unasked(commit, nullptr);
    EXPECT_EQ(unasked.OnError(nullptr, u"f", Failure(0x40004)), 0u);
}

// Runs ReportError once per row. The answers are 2 for skip, 1 for retry and 0 for stop. Replies
// use the same bits as the buttons: the constant part 0x20411 already holds Ignore (0x400) and
// Cancel (0x20000), canRetry adds 0x200 and offerSkipAll adds 0x800. The "ignore" row therefore
// expects 0x20E11.
TEST(ArchProgressTest, TheReplyDecidesTheAnswer) {
    struct Case {
        const char* name;
        unsigned reply;
        bool canRetry;
        bool offerSkipAll;
        unsigned answer;
        bool skipAllAfter;
        unsigned buttons;
    };
    const Case cases[] = {
        {.name = "ignore",
         .reply = 0x400,
         .canRetry = true,
         .offerSkipAll = true,
         .answer = 2,
         .skipAllAfter = false,
         .buttons = 0x20411 | 0x800 | 0x200},
        {.name = "ignore all",
         .reply = 0x800,
         .canRetry = false,
         .offerSkipAll = true,
         .answer = 2,
         .skipAllAfter = true,
         .buttons = 0x20411 | 0x800},
        {.name = "retry",
         .reply = 0x200,
         .canRetry = true,
         .offerSkipAll = false,
         .answer = 1,
         .skipAllAfter = false,
         .buttons = 0x20411 | 0x200},
        {.name = "cancel",
         .reply = 0x20000,
         .canRetry = true,
         .offerSkipAll = true,
         .answer = 0,
         .skipAllAfter = false,
         .buttons = 0x20411 | 0x800 | 0x200},
        {.name = "no answer",
         .reply = 0,
         .canRetry = false,
         .offerSkipAll = false,
         .answer = 0,
         .skipAllAfter = false,
         .buttons = 0x20411},
        // Buttons that were not offered stop rather than act.
        {.name = "retry not offered",
         .reply = 0x200,
         .canRetry = false,
         .offerSkipAll = false,
         .answer = 0,
         .skipAllAfter = false,
         .buttons = 0x20411},
        {.name = "ignore all not offered",
         .reply = 0x800,
         .canRetry = true,
         .offerSkipAll = false,
         .answer = 0,
         .skipAllAfter = false,
         .buttons = 0x20411 | 0x200},
    };
    // Carries a message so that the text comparison at the end of the loop has something specific
    // to match.
    const Common::Error denied(LINE_TAG, 0x40014, u"denied");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new messenger, commit and progress, so neither recorded questions nor a
        // remembered Ignore All can leak into the next row.
        AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(c.reply));
        AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(messenger));
        ArchProgress progress(commit, nullptr);
        bool skipAll = false;
        // A null skipAll pointer is how the caller says that Ignore All must not be offered. The
        // empty third argument supplies no text, so the question falls back to the error's own
        // message, checked below.
        EXPECT_EQ(progress.ReportError(Processor::String(u"caption"), denied, Processor::String(),
                                       c.canRetry, c.offerSkipAll ? &skipAll : nullptr),
                  c.answer);
        EXPECT_EQ(skipAll, c.skipAllAfter);
        // One question per call, even when the reply is a button that was not offered: such a
        // reply ends in stop and does not ask again.
        ASSERT_EQ(messenger->questions.size(), 1u);
        const Processor::ShowMessageParams& q = messenger->questions[0];
        EXPECT_EQ(q.flags, c.buttons);
        EXPECT_EQ(q.code, 0x40014u);
        EXPECT_EQ(q.short_text, Processor::String(u"caption"));
        EXPECT_EQ(q.title, Processor::String(u"Error on Backup Operation"));
        EXPECT_EQ(Text(q.text),
                  Text(Processor::DoMessageFormat(Processor::String(u"{0}"), denied)));
    }
}

// The messenger would reply Retry, which gives 1 when a restore error is asked. An answer of 0
// together with an empty question list shows that code 0x4000F is settled before the messenger is
// reached, in both overloads.
TEST(ArchProgressTest, ACancelledActivityIsNeverAsked) {
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x200));
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(messenger));
    ArchProgress progress(commit, nullptr);
    EXPECT_EQ(progress.OnError(nullptr, u"f", Failure(0x4000F)), 0u);
    EXPECT_EQ(progress.OnError(i_dir::dir_and_ident{}, Failure(0x4000F)), 0u);
    EXPECT_TRUE(messenger->questions.empty());
}

TEST(ArchProgressTest, IgnoreAllAnswersLaterSecurityErrorsWithoutAsking) {
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x400));
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(messenger));
    ArchProgress progress(commit, nullptr);

    // Ignore skips this one only: the next is asked again.
    EXPECT_EQ(progress.OnError(nullptr, u"one", Failure(0x170001)), 2u);
    EXPECT_EQ(progress.OnError(nullptr, u"two", Failure(0x170001)), 2u);
    ASSERT_EQ(messenger->questions.size(), 2u);
    const Processor::ShowMessageParams& q = messenger->questions[1];
    EXPECT_EQ(q.short_text, Processor::String(u"Failed to modify permissions"));
    EXPECT_EQ(q.flags, 0x20411u | 0x800u);  // no Retry, Ignore All offered
    EXPECT_EQ(Text(q.text).rfind(u"You are restricted from modifying permissions for created "
                                 u"(restored) file or folder \"two\".\nClick <bold>Ignore</bold>",
                                 0),
              0u);

    // Changes the reply while keeping the same ArchProgress, because the Ignore All choice is
    // remembered in that object between calls.
    messenger->answer = 0x800;
    // "three" is still asked and becomes the third question. Its reply is remembered, so "four"
    // gets 2 without a question and the count stays at 3.
    EXPECT_EQ(progress.OnError(nullptr, u"three", Failure(0x170001)), 2u);
    EXPECT_EQ(progress.OnError(nullptr, u"four", Failure(0x170001)), 2u);
    EXPECT_EQ(messenger->questions.size(), 3u);
    // Other restore errors are still asked, with Retry and without Ignore All.
    messenger->answer = 0x200;
    // The remembered choice covers only the permission error. Code 0x40004 goes back to the
    // messenger, whose Retry reply gives 1.
    EXPECT_EQ(progress.OnError(nullptr, u"five", Failure(0x40004)), 1u);
    ASSERT_EQ(messenger->questions.size(), 4u);
    EXPECT_EQ(messenger->questions[3].flags, 0x20411u | 0x200u);
    EXPECT_EQ(messenger->questions[3].short_text,
              Processor::String(u"Failed to restore file or folder 'five'."));
}

TEST(ArchProgressTest, ACloneFailureIsAskedWithItsCause) {
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x20000));
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(messenger));
    ArchProgress progress(commit, nullptr);
    Common::Error withCause = Failure(0x17000C);
    // With a suberror attached, the question reports the cause, 0x40004, in place of the outer
    // 0x17000C. Without one, the outer code is shown.
    withCause.AddSuberror(Failure(0x40004));
    EXPECT_EQ(progress.OnError(i_dir::dir_and_ident{}, withCause), 0u);
    EXPECT_EQ(progress.OnError(i_dir::dir_and_ident{}, Failure(0x17000C)), 0u);
    ASSERT_EQ(messenger->questions.size(), 2u);
    EXPECT_EQ(messenger->questions[0].code, 0x40004u);
    EXPECT_EQ(messenger->questions[1].code, 0x17000Cu);
    // The cause changes only the reported code: both questions keep the clone heading and offer
    // Retry without Ignore All.
    for (const Processor::ShowMessageParams& q : messenger->questions) {
        EXPECT_EQ(q.short_text, Processor::String(u"Failed to clone backup. Either the backup is "
                                                  u"corrupted or unable to write data."));
        EXPECT_EQ(q.flags, 0x20411u | 0x200u);
    }
}

// A folder with one file, opened through the local tree.
class ProgressTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before the folder is opened.
        std::ofstream(tree_ / "f") << "f";
        // Widens the path one char at a time, which is correct only while the temporary path is
        // plain ASCII.
        const std::u16string path(tree_.Path().begin(), tree_.Path().end());
        dir_.reset(OSFiles()->OpenDir(path.c_str()));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use dir_
        // without checking it again.
        ASSERT_NE(dir_, nullptr);
        base_ = dir_->FullPath();
    }
    // Declared before dir_ so that it is destroyed after it: the folder object is released while
    // the temporary directory still exists.
    test::TempDir tree_{"qva_progress"};
    std::unique_ptr<rio_dir> dir_;
    std::u16string base_;
};

TEST_F(ProgressTree, ARenamePairIsJoinedToTheFolderWithoutASeparator) {
    ASSERT_FALSE(base_.empty());
    // The joined paths below rely on this. Since FullPath already ends in a slash, base_ + u"t" is
    // a complete path, and adding another separator would double it.
    ASSERT_EQ(base_.back(), u'/');
    DaProcessor::SchedRenameList renames;
    ArchProgress progress(nullptr, &renames);
    // The pair keeps the argument order: "t" becomes first and "f" becomes second, each with the
    // folder path in front.
    EXPECT_TRUE(progress.OnScheduleRename(dir_.get(), u"t", u"f"));
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(Text(renames.front().first), base_ + u"t");
    EXPECT_EQ(Text(renames.front().second), base_ + u"f");

    // Without a list there is nowhere to record the pair, so the call returns false and the caller
    // learns that the rename was not scheduled.
    ArchProgress refusing(nullptr, nullptr);
    EXPECT_FALSE(refusing.OnScheduleRename(dir_.get(), u"t", u"f"));
}

TEST_F(ProgressTree, ABackupErrorNamesTheItemByItsFullPath) {
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x400));
    AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(messenger));
    ArchProgress progress(commit, nullptr);
    std::unique_ptr<i_dir::iterator> it(dir_->GetIterator(u"f"));
    ASSERT_NE(it, nullptr);
    // The test owns the identifier and passes raw pointers in dir_and_ident, so ident and dir_
    // must both outlive the OnError call.
    std::unique_ptr<file_identifier> ident(it->GetIdentifier());
    const Common::Error error(LINE_TAG, 0x40011, u"vanished");
    EXPECT_EQ(progress.OnError(i_dir::dir_and_ident{dir_.get(), ident.get()}, error), 2u);
    ASSERT_EQ(messenger->questions.size(), 1u);
    EXPECT_EQ(Text(messenger->questions[0].short_text),
              u"Failed to backup file or folder '" + base_ + u"f'.");
    // No lockers are known here, so the text is the error's own message.
    EXPECT_EQ(Text(messenger->questions[0].text),
              Text(Processor::DoMessageFormat(Processor::String(u"{0}"), error)));
    // Reporting the error must leave the folder object in a good state, since a skipped item does
    // not end the work on that folder.
    EXPECT_TRUE(dir_->Good());
}

TEST(ArchProgressTest, LockerAdviceNamesOneOrQuotesSeveral) {
    // An empty list gives empty advice, which lets a caller tell that there is nothing to say
    // about lockers.
    EXPECT_TRUE(DaProcessor::FormatLockerAdvice({}).empty());
    // A single name stands unquoted on its own line. Two or more are quoted, joined with commas
    // and kept in the sentence, with the wording switched to the plural.
    EXPECT_EQ(Text(DaProcessor::FormatLockerAdvice({u"a"})),
              u"This file or folder is locked by the following process:<endl/><vpad/>a<vpad/>"
              u"Please stop the process and click <bold>Retry</bold> to take another attempt to "
              u"backup.");
    EXPECT_EQ(Text(DaProcessor::FormatLockerAdvice({u"a", u"b"})),
              u"This file or folder is locked by the following processes: \"a\", \"b\". Please "
              u"stop the processes and click <bold>Retry</bold> to take another attempt to "
              u"backup.");
}

TEST(ArchProgressTest, RestorersAreUnsupported) {
    std::unique_ptr<Archive::RestoreCallback> callback =
        DaProcessor::CreateRestoreCallback(nullptr, nullptr);
    Common::Error error;
    // An unsupported restorer is reported twice over, by the null result and by code 0x4000E in
    // the error.
    EXPECT_EQ(callback->OnResolveRestorer("sql", 1, 0, &error), nullptr);
    EXPECT_EQ(error.Code(), 0x4000Eu);
    // The error pointer is optional, so a caller that passes null still gets the null result.
    EXPECT_EQ(callback->OnResolveRestorer("sql", 1, 0, nullptr), nullptr);
}

}  // namespace
