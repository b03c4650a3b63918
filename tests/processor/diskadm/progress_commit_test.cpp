/*
 * Checks how a progress commit stores, numbers and passes on progress states. SetProgressState
 * merges the flagged fields into the stored state; a change raises the state id and reaches the
 * listener, which logs it in told and ids. GetProgressState reads the stored fields back, on
 * request only those newer than the id the poller last saw. Reports made through ShowProgress also
 * end at the listener, while questions go to the messenger, if one is set.
 */
#include "processor/diskadm/progress_commit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <thread>

#include "tests/processor/diskadm/recorders.h"

namespace {

using Processor::AutoRef;
using test::RecordingProgressCommit;
using test::FullProgress;
using test::State;

TEST(ProgressCommitTest, ChangesAreNumberedAndAPollerGetsOnlyWhatIsNewer) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);

    // Before any change a poll returns the asked fields but answers false.
    State poll;
    // ELAPSED_TIME is taken out of the answer, as no start time is known yet. The id 7 shows that
    // a poll answered with false keeps the poller's id instead of replacing it with the current 0.
    poll.flags = State::FULL_PROGRESS | State::OPERATION_TEXT | State::ELAPSED_TIME;
    poll.state_id = 7;
    EXPECT_FALSE(commit->GetProgressState(poll));
    EXPECT_EQ(poll.flags, State::FULL_PROGRESS | State::OPERATION_TEXT);
    EXPECT_EQ(poll.state_id, 7u);
    EXPECT_EQ(commit->GetCurrentStateId(), 0u);

    commit->SetProgressState(FullProgress(10));
    State with_text = FullProgress(10);
    with_text.SetOperationText(u"x");
    commit->SetProgressState(with_text);
    commit->SetProgressState(FullProgress(10));  // no change: not numbered, not told
    ASSERT_EQ(commit->told.size(), 2u);
    EXPECT_EQ(commit->ids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(commit->told[1].flags, State::FULL_PROGRESS | State::OPERATION_TEXT);
    EXPECT_EQ(commit->GetCurrentStateId(), 2u);

    // Full progress last changed at id 1 and the text at id 2. Asking with 0x12 for what is newer
    // than 1 thus leaves 0x10, the text; newer than 2 leaves neither. Without NEWER_ONLY the seen
    // id does not matter. FULL_SIZE was never set, so even a poller that has seen 0 gets nothing.
    const struct {
        const char* name;
        std::uint32_t flags;
        std::uint32_t seen;
        bool answer;
        std::uint32_t flags_after;
        std::uint32_t id_after;
    } polls[] = {
        {.name = "newer than 1: the text only",
         .flags = State::NEWER_ONLY | 0x12,
         .seen = 1,
         .answer = true,
         .flags_after = State::NEWER_ONLY | 0x10,
         .id_after = 2},
        {.name = "newer than 2: nothing",
         .flags = State::NEWER_ONLY | 0x12,
         .seen = 2,
         .answer = false,
         .flags_after = State::NEWER_ONLY,
         .id_after = 2},
        {.name = "everything",
         .flags = 0x12,
         .seen = 0,
         .answer = true,
         .flags_after = 0x12,
         .id_after = 2},
        {.name = "never changed",
         .flags = State::NEWER_ONLY | State::FULL_SIZE,
         .seen = 0,
         .answer = false,
         .flags_after = State::NEWER_ONLY,
         .id_after = 0},
    };
    for (const auto& p : polls) {
        State state;
        state.flags = p.flags;
        state.state_id = p.seen;
        EXPECT_EQ(commit->GetProgressState(state), p.answer) << p.name;
        EXPECT_EQ(state.flags, p.flags_after) << p.name;
        EXPECT_EQ(state.state_id, p.id_after) << p.name;
        // The text is still there although the last state set did not flag it: fields without
        // their flag keep the stored value.
        if ((state.flags & State::OPERATION_TEXT) != 0) {
            EXPECT_EQ(state.operation_text, u"x") << p.name;
        }
    }
}

// ELAPSED_TIME is a request that the commit refuses by clearing the bit in the answer, so a caller
// has to test the bit before reading elapsed_time. It stays set once a start time is stored and
// full progress is asked for as well.
TEST(ProgressCommitTest, ElapsedTimeComesOnlyWithFullProgressAndAStartTime) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    commit->SetProgressState(FullProgress(1));

    State alone;
    alone.flags = State::ELAPSED_TIME;
    commit->GetProgressState(alone);
    EXPECT_EQ(alone.flags, 0u);
    State without_start;
    without_start.flags = State::ELAPSED_TIME | State::FULL_PROGRESS;
    commit->GetProgressState(without_start);
    EXPECT_EQ(without_start.flags, State::FULL_PROGRESS);

    State started;
    started.flags = State::START_TIME;
    // Five seconds back, so the elapsed time is at least 5 however fast the test runs; the bound
    // of 100 leaves room for a slow machine.
    started.start_time = static_cast<std::uint64_t>(std::time(nullptr)) - 5;
    commit->SetProgressState(started);
    State asked;
    asked.flags = State::ELAPSED_TIME | State::FULL_PROGRESS;
    commit->GetProgressState(asked);
    EXPECT_EQ(asked.flags, State::ELAPSED_TIME | State::FULL_PROGRESS);
    EXPECT_GE(asked.elapsed_time, 5u);
    EXPECT_LT(asked.elapsed_time, 100u);
}

TEST(ProgressCommitTest, AFinishedStateStartsTheNumberingAnew) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    commit->SetProgressState(FullProgress(1));
    commit->SetProgressState(FullProgress(2));
    ASSERT_EQ(commit->GetCurrentStateId(), 2u);

    State finished;  // completed, without its flag bit
    finished.operation_state = 5;
    commit->SetProgressState(finished);
    EXPECT_EQ(commit->GetCurrentStateId(), 0u);

    // The next state is told even though it changes nothing.
    commit->SetProgressState(FullProgress(2));
    // Two states before the finished one and one after it make 3: the finished state itself is not
    // passed to the listener.
    EXPECT_EQ(commit->told.size(), 3u);
    EXPECT_EQ(commit->GetCurrentStateId(), 1u);

    // States 4 to 6 count as finished; 3 and 7 check both edges of that range.
    const struct {
        std::uint32_t state;
        bool finished;
    } states[] = {{3, false}, {4, true}, {5, true}, {6, true}, {7, false}, {0, false}};
    for (const auto& s : states)
        EXPECT_EQ(Processor::ProgressCommit::IsStateFinished(s.state), s.finished) << s.state;
}

TEST(ProgressCommitTest, AStateSetByAListenerWhileItIsToldIsDropped) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    // Calls back into the commit while it is still telling the listener. The nested 99 must be
    // neither told, which would add a second entry, nor stored, which the poll below would show.
    commit->hook = [&](const State&) { commit->SetProgressState(FullProgress(99)); };
    commit->SetProgressState(FullProgress(1));
    EXPECT_EQ(commit->told.size(), 1u);
    State poll;
    poll.flags = State::FULL_PROGRESS;
    commit->GetProgressState(poll);
    EXPECT_EQ(poll.full_progress, 1u);
}

TEST(ProgressCommitTest, AListenerThatThrowsLeavesTheCommitUnlockedAndReady) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    commit->hook = [](const State&) { throw std::runtime_error("listener failed"); };
    EXPECT_THROW(commit->SetProgressState(FullProgress(1)), std::runtime_error);
    EXPECT_EQ(commit->GetCurrentStateId(), 1u);  // stored and numbered all the same

    // That the next state is told also shows that the commit no longer takes itself to be inside a
    // listener call, where it would drop the state. The join has to come before told is read, as
    // told has no lock of its own.
    commit->hook = nullptr;
    // Another thread takes the lock (a leaked lock would hang it) and is told.
    std::thread([&] { commit->SetProgressState(FullProgress(2)); }).join();
    EXPECT_EQ(commit->told.size(), 2u);
    EXPECT_EQ(commit->GetCurrentStateId(), 2u);
}

TEST(ProgressCommitTest, ASimpleReportBecomesLabelAndProgressOutOfAHundred) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    Processor::Progress::Params params;
    params.flags =
        Processor::Progress::Params::HAS_TEXT | Processor::Progress::Params::HAS_PERCENTAGE;
    params.text = u"abc";
    params.percentage = 40;
    EXPECT_TRUE(commit->ShowProgress(params));
    ASSERT_EQ(commit->told.size(), 1u);
    // One report gives one state: the percentage 40 becomes progress 40 of a fixed duration of
    // 100.
    const State& told = commit->told[0];
    EXPECT_EQ(told.flags, 0x012Cu);
    EXPECT_EQ(told.mode, 2u);
    EXPECT_EQ(told.operation_label, u"abc");
    EXPECT_EQ(told.operation_duration, 100u);
    EXPECT_EQ(told.operation_progress, 40u);
}

TEST(ProgressCommitTest, QuestionsGoToTheMessengerWhichTheCommitAlsoAnswersAsItself) {
    AutoRef<RecordingProgressCommit> commit(new RecordingProgressCommit);
    Processor::Messenger::ShowMessageParams question;
    question.code = 0x10001;
    // With no messenger set a question is answered with 0, and the commit offers no Messenger
    // interface.
    EXPECT_EQ(commit->ShowMessage(question), 0u);
    EXPECT_EQ(static_cast<Processor::Messenger*>(
                  AutoRef<Processor::Messenger>(Processor::interface_cast<Processor::Messenger>(
                      static_cast<Processor::ProgressCommit*>(commit)))),
              nullptr);

    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x100));
    commit->SetMessenger(messenger);
    EXPECT_EQ(commit->ShowMessage(question), 0x100u);
    ASSERT_EQ(messenger->asked.size(), 1u);
    EXPECT_EQ(messenger->asked[0].code, 0x10001u);
    // The commit hands out the messenger itself, not a wrapper. Both sides are compared as
    // Messenger pointers, since a virtual base may lie at another address than the whole object.
    const AutoRef<Processor::Messenger> asked = Processor::interface_cast<Processor::Messenger>(
        static_cast<Processor::ProgressCommit*>(commit));
    EXPECT_EQ(static_cast<Processor::Messenger*>(asked),
              static_cast<Processor::Messenger*>(messenger));
    EXPECT_EQ(static_cast<Processor::Messenger*>(commit->GetMessenger()),
              static_cast<Processor::Messenger*>(messenger));
}

}  // namespace
