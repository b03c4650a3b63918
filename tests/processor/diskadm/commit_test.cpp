/*
 * Checks the commit object, which stores progress state and passes it to its handlers, and the
 * delegator, which forwards to another commit or gives neutral answers when it has none. The
 * handlers write each call into a shared log, and the tests compare its order and content. Since
 * handlers are told in address order, they are sorted the same way before use.
 */
#include "processor/diskadm/commit_impl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "processor/diskadm/commit_delegator.h"
#include "tests/processor/diskadm/recorders.h"

namespace {

using Processor::AutoRef;
using test::LoggingHandler;
using test::FullProgress;
using test::State;
using Entry = LoggingHandler::Entry;

// Handlers in ascending address order, whatever order they were made in.
std::vector<AutoRef<LoggingHandler>> Handlers(std::vector<Entry>* log, int count) {
    std::vector<AutoRef<LoggingHandler>> handlers;
    for (int i = 0; i < count; ++i)
        handlers.emplace_back(new LoggingHandler(log));
    // Compares addresses of the ProgressHandler part, which is the pointer type the commit is
    // given. With several base classes that address can differ from the object's own.
    std::sort(handlers.begin(), handlers.end(), [](const auto& a, const auto& b) {
        return static_cast<Processor::ProgressHandler*>(a) <
               static_cast<Processor::ProgressHandler*>(b);
    });
    return handlers;
}

// The object as the plain interface, so that a cast to one of its own
// interfaces really asks it.
const Processor::Interface* AsInterface(Processor::CommitDelegator* object) {
    return static_cast<Processor::ProgressCommit*>(object);
}

// Keeps the order and any repeats, so a handler told twice would appear twice.
std::vector<const LoggingHandler*> Told(const std::vector<Entry>& log) {
    std::vector<const LoggingHandler*> told;
    for (const Entry& e : log)
        told.push_back(e.handler);
    return told;
}

TEST(CommitTest, HandlersAreToldInAddressOrderAndOnceEach) {
    std::vector<Entry> log;
    const auto h = Handlers(&log, 3);
    AutoRef<Processor::CommitImpl> commit(new Processor::CommitImpl);
    // Appended as 2, 0, 1 and 0 again, so neither the order of insertion nor the duplicate may
    // show in the log.
    commit->AppendHandler(h[2]);
    commit->AppendHandler(h[0]);
    commit->AppendHandler(h[1]);
    commit->AppendHandler(h[0]);  // already there
    commit->SetProgressState(FullProgress(5));
    EXPECT_EQ(Told(log), (std::vector<const LoggingHandler*>{h[0], h[1], h[2]}));
    EXPECT_EQ(log[0].full_progress, 5u);

    // One remove takes a handler that was appended twice out.
    log.clear();
    // The second append of h[0] added no count, so a single remove is enough.
    commit->RemoveHandler(h[0]);
    commit->RemoveHandler(h[0]);  // not there any more: nothing happens
    commit->SetProgressState(FullProgress(6));
    EXPECT_EQ(Told(log), (std::vector<const LoggingHandler*>{h[1], h[2]}));
}

TEST(CommitTest, AHandlerRemovedDuringAPassIsStillToldInThatPass) {
    std::vector<Entry> log;
    const auto h = Handlers(&log, 2);
    AutoRef<Processor::CommitImpl> commit(new Processor::CommitImpl);
    commit->AppendHandler(h[0]);
    commit->AppendHandler(h[1]);
    // The hook runs inside the pass, while h[0] is being told and before h[1] has had its turn.
    h[0]->hook = [&] { commit->RemoveHandler(h[1]); };
    commit->SetProgressState(FullProgress(1));
    // The pass goes over the handlers as they were when it began, so the removal only counts from
    // the next state on.
    EXPECT_EQ(Told(log), (std::vector<const LoggingHandler*>{h[0], h[1]}));
    log.clear();
    commit->SetProgressState(FullProgress(2));
    EXPECT_EQ(Told(log), (std::vector<const LoggingHandler*>{h[0]}));
}

TEST(CommitTest, EveryCancelIsToldAndTheMarkStays) {
    std::vector<Entry> log;
    const auto h = Handlers(&log, 1);
    AutoRef<Processor::CommitImpl> commit(new Processor::CommitImpl);
    commit->AppendHandler(h[0]);
    // A null handler is accepted, and each later pass has to skip it.
    commit->AppendHandler(nullptr);  // an entry that is never called
    EXPECT_TRUE(commit->Prepare());
    EXPECT_FALSE(commit->IsCanceled());
    commit->Cancel();
    commit->Cancel();
    EXPECT_TRUE(commit->IsCanceled());
    // The second cancel is told although the mark was already set; repeated calls are not merged
    // into one.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].canceled && log[1].canceled);
    commit->Done();
    // Done does not clear the cancellation.
    EXPECT_TRUE(commit->IsCanceled());
}

TEST(CommitTest, TheCommitAnswersItsChainsAndItsMessenger) {
    AutoRef<Processor::CommitImpl> commit(new Processor::CommitImpl);
    Processor::Commit* self = commit;
    EXPECT_EQ(commit->GetInterfaceClass(), Processor::Commit::GetMetaClass());
    for (const Processor::iface_id id :
         {Processor::IfaceId::Commit, Processor::IfaceId::ProgressCommit,
          Processor::IfaceId::ProgressHandler, Processor::IfaceId::Progress}) {
        // The question is asked through the Commit interface, and every interface in the list must
        // answer from there.
        Processor::ResultRef<Processor::MetaClass::MetaObject> answer = self->_QueryInterface(id);
        EXPECT_TRUE(static_cast<bool>(answer)) << std::hex << id;
    }
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0x20));
    commit->SetMessenger(messenger);
    // The commit is no messenger itself: the cast is answered with the one set on it.
    const AutoRef<Processor::Messenger> asked =
        Processor::interface_cast<Processor::Messenger>(self);
    EXPECT_EQ(static_cast<Processor::Messenger*>(asked),
              static_cast<Processor::Messenger*>(messenger));
}

TEST(CommitDelegatorTest, WithoutADelegateEveryAnswerIsNeutral) {
    std::vector<Entry> log;
    const auto h = Handlers(&log, 1);
    AutoRef<Processor::CommitDelegator> delegator(new Processor::CommitDelegator(nullptr));
    // The flag asks for the full progress, so the false below means that there is no delegate to
    // supply it.
    State state;
    state.flags = State::FULL_PROGRESS;
    EXPECT_FALSE(delegator->GetProgressState(state));
    EXPECT_FALSE(delegator->Prepare());
    EXPECT_FALSE(delegator->IsCanceled());
    EXPECT_EQ(delegator->GetCurrentStateId(), 0u);
    EXPECT_EQ(delegator->ShowMessage({}), 0u);
    EXPECT_EQ(static_cast<Processor::Messenger*>(delegator->GetMessenger()), nullptr);
    // The handler is dropped, not kept for later, so none of the calls that follow reach the log.
    delegator->AppendHandler(h[0]);
    delegator->SetProgressState(FullProgress(1));
    delegator->Cancel();
    delegator->Done();
    EXPECT_TRUE(log.empty());

    // It answers for itself.
    const AutoRef<Processor::Commit> asked =
        Processor::interface_cast<Processor::Commit>(AsInterface(delegator));
    EXPECT_EQ(static_cast<Processor::Commit*>(asked), static_cast<Processor::Commit*>(delegator));
}

TEST(CommitDelegatorTest, CallsAndQueriesReachTheDelegate) {
    std::vector<Entry> log;
    const auto h = Handlers(&log, 1);
    AutoRef<Processor::CommitImpl> commit(new Processor::CommitImpl);
    AutoRef<Processor::CommitDelegator> delegator(new Processor::CommitDelegator(commit));

    const AutoRef<Processor::Commit> asked =
        Processor::interface_cast<Processor::Commit>(AsInterface(delegator));
    // With a delegate the cast yields the delegate's commit, not the delegator. Code that casts
    // therefore talks to the real commit directly.
    EXPECT_EQ(static_cast<Processor::Commit*>(asked), static_cast<Processor::Commit*>(commit));

    delegator->AppendHandler(h[0]);
    delegator->SetProgressState(FullProgress(3));
    // The first stored state moves the id from 0 to 1, and the delegator reports the same number
    // because it asks the delegate.
    EXPECT_EQ(commit->GetCurrentStateId(), 1u);
    EXPECT_EQ(delegator->GetCurrentStateId(), 1u);
    ASSERT_EQ(log.size(), 1u);

    // Told as a handler: the delegate's handlers hear of the state, which is
    // not stored; a cancellation reaches nobody.
    delegator->OnStateChanged(FullProgress(4));
    delegator->OnCanceled();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].full_progress, 4u);
    // The id is still 1 although the handler was told of a second state, which shows that
    // OnStateChanged only passes the state on.
    EXPECT_EQ(commit->GetCurrentStateId(), 1u);
    EXPECT_FALSE(commit->IsCanceled());

    // Unlike OnCanceled, this call is forwarded and sets the mark on the delegate, where both
    // objects read it.
    delegator->Cancel();
    EXPECT_TRUE(commit->IsCanceled());
    EXPECT_TRUE(delegator->IsCanceled());
}

}  // namespace
