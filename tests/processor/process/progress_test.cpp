/*
 * Covers how progress and callback objects answer for their interfaces, and how progress records
 * store and flag their values. The interface tests cast a stub through one base to another and
 * compare addresses after bringing both to the same RefObject base. The record tests start from an
 * empty State, go through the setters with several starting flag words, and end with assignment. A
 * State keeps its values and its flags side by side, and the tests check the two separately.
 */
#include "processor/process/progress.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "processor/process/callback_handler.h"
#include "tests/processor/process/stub_handlers.h"

namespace {

using Processor::AutoRef;
using Processor::ProgressHandler;
using State = ProgressHandler::_tagProgressState;

// Keeps a copy of the last state it was given and leaves OnCanceled to the base class, which is
// what lets a test observe the default.
class Handler : public virtual ProgressHandler {
    PROCESSOR_IMPLEMENTS(ProgressHandler)

  public:
    void OnStateChanged(const State& state) override { last = state; }
    State last;
};

using Commit = test::StubProgressCommit;
using Callbacks = test::StubCallbacks;

// The object seen through `asked`'s id, when it answers it.
template <class Asked, class T>
const void* AnswerOf(T* object) {
    // Pointers to different bases of one object can hold different addresses, so the answer is
    // converted to RefObject before it is returned. A missing answer stays null through both
    // casts. The reference taken here ends on return, so the result is good for comparing
    // addresses while the caller still holds the object.
    AutoRef<Asked> answer = Processor::interface_cast<Asked>(object);
    return static_cast<const Processor::RefObject*>(static_cast<Asked*>(answer));
}

TEST(ProgressInterfacesTest, DerivedInterfacesAnswerTheirBasesWithTheSameObject) {
    AutoRef<Callbacks> callbacks(new Callbacks);
    // Taken through the same base that AnswerOf uses; comparing with the address of the Callbacks
    // object itself could fail even for the right object.
    const void* self = static_cast<const Processor::RefObject*>(callbacks);
    EXPECT_EQ(
        AnswerOf<Processor::RebootHandler>(static_cast<DaProcessor::CallbackHandler*>(callbacks)),
        self);
    EXPECT_EQ(
        AnswerOf<DaProcessor::CallbackHandler>(static_cast<Processor::RebootHandler*>(callbacks)),
        self);
    // The most derived interface is the one reported, although the object also answers for
    // RebootHandler.
    EXPECT_EQ(callbacks->GetInterfaceClass(), DaProcessor::CallbackHandler::GetMetaClass());
    EXPECT_EQ(DaProcessor::CallbackHandler::GetMetaClass()->GetId(), 0xA0A00464u);
    // An interface the object does not implement gives null instead of an error.
    EXPECT_EQ(AnswerOf<Processor::Messenger>(static_cast<DaProcessor::CallbackHandler*>(callbacks)),
              nullptr);

    AutoRef<Commit> commit(new Commit);
    self = static_cast<const Processor::RefObject*>(commit);
    EXPECT_EQ(AnswerOf<ProgressHandler>(static_cast<Processor::ProgressCommit*>(commit)), self);
    // Going down from ProgressHandler to ProgressCommit works because the object is asked at run
    // time, not because of the static type of the pointer.
    EXPECT_EQ(AnswerOf<Processor::ProgressCommit>(static_cast<ProgressHandler*>(commit)), self);
    EXPECT_EQ(AnswerOf<Processor::Progress>(static_cast<ProgressHandler*>(commit)), nullptr);
}

TEST(ProgressInterfacesTest, OnCanceledDoesNothingByDefault) {
    AutoRef<Handler> handler(new Handler);
    State seen;
    // Gives the handler a state that differs from an empty one, so that an OnCanceled which reset
    // or replaced it would show in the checks below.
    seen.SetFullProgress(3);
    handler->OnStateChanged(seen);
    handler->OnCanceled();
    EXPECT_EQ(handler->last.flags, State::FULL_PROGRESS);
    EXPECT_EQ(handler->last.full_progress, 3u);
}

TEST(ProgressStateTest, NewRecordsAreEmpty) {
    const State state;
    EXPECT_EQ(state.flags, 0u);
    // An OR of unsigned values is zero only when each of them is zero, so one comparison covers
    // the whole group.
    EXPECT_EQ(state.state_id | state.operation_state | state.mode | state.full_size |
                  state.full_progress | state.operation_duration | state.operation_progress |
                  state.byte_40 | state.value_800,
              0u);
    EXPECT_EQ(state.elapsed_time | state.start_time, 0u);
    EXPECT_TRUE(state.operation_text.empty() && state.operation_label.empty() &&
                state.text_2000.empty() && state.text_200.empty());

    const Processor::Progress::Params params;
    EXPECT_EQ(params.flags | params.percentage, 0u);
    EXPECT_TRUE(params.text.empty());

    const Processor::Messenger::ShowMessageParams message;
    EXPECT_EQ(message.value | message.code | message.flags, 0u);
    EXPECT_TRUE(message.short_text.empty() && message.text.empty() && message.title.empty() &&
                message.extra.empty());
}

// Runs one table of setters against several starting flag words. Each row pairs a setter with its
// bit and with a check that reads the stored value back, so a setter that writes the right bit but
// the wrong field still fails.
TEST(ProgressStateTest, EachSetterStoresItsFieldAndAddsOnlyItsBit) {
    struct Case {
        const char* name;
        void (*set)(State&);
        std::uint32_t bit;
        bool (*stored)(const State&);
    };
    const Case cases[] = {
        {.name = "full progress",
         .set = [](State& s) { s.SetFullProgress(7); },
         .bit = 0x2,
         .stored = [](const State& s) { return s.full_progress == 7; }},
        {.name = "operation duration",
         .set = [](State& s) { s.SetOperationDuration(1000); },
         .bit = 0x4,
         .stored = [](const State& s) { return s.operation_duration == 1000; }},
        {.name = "operation progress",
         .set = [](State& s) { s.SetOperationProgress(40); },
         .bit = 0x8,
         .stored = [](const State& s) { return s.operation_progress == 40; }},
        {.name = "operation text",
         .set = [](State& s) { s.SetOperationText(u"copy"); },
         .bit = 0x10,
         .stored = [](const State& s) { return s.operation_text == u"copy"; }},
        {.name = "operation label",
         .set = [](State& s) { s.SetOperationLabel(u"a.txt"); },
         .bit = 0x20,
         .stored = [](const State& s) { return s.operation_label == u"a.txt"; }},
        {.name = "mode",
         .set = [](State& s) { s.SwitchToMode(ProgressHandler::Mode(2)); },
         .bit = 0x100,
         .stored = [](const State& s) { return s.mode == 2; }},
    };
    // Bits of other fields, and bits no field owns, stay as they were.
    for (const std::uint32_t before : {0u, 0x10100001u, 0xFFFFFFFFu}) {
        for (const Case& c : cases) {
            State state;
            // From 0x10100001, SetFullProgress must give 0x10100003: its bit 0x2 is added and the
            // others survive. From 0xFFFFFFFF nothing may change, which catches a setter that
            // toggles its bit instead of adding it.
            state.flags = before;
            c.set(state);
            EXPECT_EQ(state.flags, before | c.bit) << c.name << " from " << before;
            EXPECT_TRUE(c.stored(state)) << c.name;
        }
    }
}

TEST(ProgressStateTest, CopiesCarryEveryFieldWhateverTheFlags) {
    State state;
    // Only this bit is set by hand, while full_size, byte_40, start_time, text_2000 and value_800
    // are filled without any flag. A copy that skipped unflagged fields would lose them.
    state.flags = State::OPERATION_STATE;
    state.state_id = 9;
    state.operation_state = 5;
    state.full_size = 100;
    state.byte_40 = 0x40;
    state.start_time = 1700000000;
    state.text_2000 = u"t";
    state.value_800 = 8;
    state.SetOperationLabel(u"label");

    State copy;
    // Assigns to a record that already exists, so this exercises the assignment operator and not
    // the copy constructor.
    copy = state;
    EXPECT_EQ(copy.flags, State::OPERATION_STATE | State::OPERATION_LABEL);
    EXPECT_EQ(copy.state_id, 9u);
    EXPECT_EQ(copy.operation_state, 5u);
    EXPECT_EQ(copy.full_size, 100u);
    EXPECT_EQ(copy.byte_40, 0x40);
    EXPECT_EQ(copy.start_time, 1700000000u);
    EXPECT_EQ(copy.text_2000, u"t");
    EXPECT_EQ(copy.value_800, 8u);
    EXPECT_EQ(copy.operation_label, u"label");
}

}  // namespace
