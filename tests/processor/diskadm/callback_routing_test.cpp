/*
 * Checks how engine callbacks find their receiver. Attached receivers form a stack in which the
 * last one attached answers alone, and fixed answers apply when it is empty. A receiver with a
 * serializer handles disk questions on its own thread while the raising thread waits. The stack is
 * shared by the process, so each test must detach what it attached.
 */
#include "processor/diskadm/da_callback.h"

#include <gtest/gtest.h>

#include "da_api/da_callbacks.h"
#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "platform/diskkit/user_operation.h"
#include "tests/processor/diskadm/receivers.h"

namespace {

using Processor::AutoRef;
using test::RecordingReceiver;

// What reaches the receivers for one question and one report.
fdisk_error_callback_reply Ask() {
    // The arguments are arbitrary; only the reply matters, since it tells which receiver answered.
    return CallFdiskErrorCallBack(1, Fdisk::DISK_OP_READ, 2, 0);
}
void Report() {
    DaCallCheckCallBack(7, false, 1, 2);
}

TEST(CallbackRoutingTest, CallsGoToTheReceiverAttachedLast) {
    const AutoRef<RecordingReceiver> a(new RecordingReceiver(FDISK_REPLY_IGNORE));
    const AutoRef<RecordingReceiver> b(new RecordingReceiver(FDISK_REPLY_RETRY));
    a->Attach();
    b->Attach();
    EXPECT_EQ(Ask(), FDISK_REPLY_RETRY);
    b->Detach();
    EXPECT_EQ(Ask(), FDISK_REPLY_IGNORE);
    a->Detach();
    // Nothing attached: the fixed answers.
    EXPECT_EQ(Ask(), FDISK_REPLY_ABORT);
    // Starts as true so that the false expected below has to be written by the call.
    bool release = true;
    EXPECT_EQ(CallGetLockOwnerCallBack(release), nullptr);
    EXPECT_FALSE(release);
    unsigned long long value = 5;
    EXPECT_FALSE(DaCallUserCommitCallBack(1, 0, value));
    Report();
    // Each receiver heard only the question asked while it was on top. The questions and the
    // report made with nothing attached reached neither.
    EXPECT_EQ(a->Names(), (std::vector<std::string>{"fdisk error"}));
    EXPECT_EQ(b->Names(), (std::vector<std::string>{"fdisk error"}));

    // The same receiver twice needs two detaches.
    a->Attach();
    a->Attach();
    a->Detach();
    EXPECT_TRUE(a->IsAttached());
    a->Detach();
    EXPECT_FALSE(a->IsAttached());
}

TEST(CallbackRoutingTest, AReceiverDetachedUnderAnotherLeavesNothingBehind) {
    const AutoRef<RecordingReceiver> a(new RecordingReceiver(FDISK_REPLY_IGNORE));
    const AutoRef<RecordingReceiver> b(new RecordingReceiver(FDISK_REPLY_RETRY));
    a->Attach();
    b->Attach();
    // Takes a out from below b. The abort reply after b has gone shows that a does not come back
    // to the top.
    a->Detach();
    EXPECT_FALSE(a->IsAttached());
    EXPECT_EQ(Ask(), FDISK_REPLY_RETRY);
    b->Detach();
    EXPECT_EQ(Ask(), FDISK_REPLY_ABORT);
    EXPECT_TRUE(a->Names().empty());
}

TEST(CallbackRoutingTest, AReceiverMayDetachItselfWhileItHandlesACall) {
    class Leaving final : public RecordingReceiver {
      public:
        void OnDaCheck(unsigned int id, bool flag, unsigned int done, unsigned int total) override {
            RecordingReceiver::OnDaCheck(id, flag, done, total);
            // Changes the set of receivers while the router is still delivering this very call.
            Detach();
        }
    };
    const AutoRef<RecordingReceiver> below(new RecordingReceiver);
    // This reference keeps the object alive after it has detached itself, so its record can be
    // read at the end.
    const AutoRef<Leaving> leaving(new Leaving);
    below->Attach();
    leaving->Attach();
    // The first report goes to the leaving receiver and the second to the one below, so each
    // records one check.
    Report();
    Report();
    below->Detach();
    EXPECT_EQ(leaving->Names(), (std::vector<std::string>{"check"}));
    EXPECT_EQ(below->Names(), (std::vector<std::string>{"check"}));
}

// The receiver's own thread runs the call while the raising thread waits and
// holds the engine's property lock: the receiver still reads a property
// there, and its answer comes back.
TEST(CallbackRoutingTest, AReceiverWithASerializerAnswersFromItsOwnThread) {
    class Reading final : public test::SerializedReceiver {
      public:
        Reading() : SerializedReceiver(FDISK_REPLY_RETRY) {}
        fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                        abs_sector sector,
                                                        unsigned int value) override {
            // Runs on the receiver's thread while the raising thread holds the property lock and
            // waits for the answer. If this read had to wait for that lock, neither thread could
            // go on.
            tmp = DaGetProperty(DAP_TMP);
            return SerializedReceiver::OnFdiskErrorCallBack(disk, operation, sector, value);
        }
        // Starts at a value other than the expected 1, so a read that never took place is noticed.
        da_value tmp = 99;
    };
    // The engine must be started before the receiver reads a property, and is cleaned up only
    // after the receiver is detached.
    DaStartup(0);
    const AutoRef<Reading> receiver(new Reading);
    receiver->Attach();
    {
        // The lock covers only the question below and is released before the other two calls.
        const DaProcessor::PropertyLock engine;
        EXPECT_EQ(Ask(), FDISK_REPLY_RETRY);
    }
    bool release = true;
    EXPECT_EQ(std::u16string(CallGetLockOwnerCallBack(release)), u"owner");
    unsigned long long value = 3;
    EXPECT_TRUE(DaCallUserCommitCallBack(1, 0, value));
    receiver->Detach();
    DaCleanup();

    EXPECT_EQ(receiver->tmp, 1u);
    const auto calls = receiver->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].thread, receiver->ListenerThread());
    EXPECT_EQ(calls[1].thread, receiver->ListenerThread());
    // User-property commits run where they were raised.
    EXPECT_EQ(calls[2].name, "user commit");
    EXPECT_EQ(calls[2].thread, std::this_thread::get_id());
}

TEST(CallbackRoutingTest, ADelegatorWithoutAReceiverGivesTheKitsAnswers) {
    // Earlier tests in the same process may already have created the router, so the check compares
    // with the state found here and does not assume there is none.
    const bool existed = DaProcessor::GetCallbackController(false) != nullptr;
    const AutoRef<DaProcessor::CallbackDelegator> bare(new DaProcessor::CallbackDelegator);
    EXPECT_FALSE(bare->IsAttached());
    // Asking created no router.
    EXPECT_EQ(DaProcessor::GetCallbackController(false) != nullptr, existed);

    bool release = false;
    EXPECT_EQ(std::u16string(bare->OnFdiskGetLockOwnerCallBack(&release)), u"qva engine");
    EXPECT_FALSE(release);
    EXPECT_EQ(bare->OnFdiskErrorCallBack(1, Fdisk::DISK_OP_READ, 0, 0), FDISK_REPLY_ABORT);

    class Queued final : public DaProcessor::UserOperation {
      public:
        Queued() : UserOperation(41, 7) {}
        std::uint32_t GetWorkAmount() const override { return 12; }
        bool IsReady() const override { return true; }
        bool Commit() override { return true; }
    };
    // Creating the object is enough to make it findable by its id, 41. It is held by a plain
    // pointer because the delete call further down destroys it; an owner here would delete it
    // twice.
    auto* queued = new Queued;
    // Both calls name the same object, 7, and differ only in the id passed by pointer: 41 is found
    // and committed, 42 is not.
    da_value id = 41;
    da_value missing = 42;
    EXPECT_TRUE(bare->OnDaUserPropertyCommit(7, 0, &id));
    EXPECT_FALSE(bare->OnDaUserPropertyCommit(7, 0, &missing));
    da_value work = 0;
    // The work amount of the operation comes back through the last pointer.
    bare->OnDaUserPropertyProgress(7, nullptr, nullptr, &id, &work);
    EXPECT_EQ(work, 12u);
    bare->OnDaUserPropertyDelete(7);  // deletes it
    EXPECT_EQ(DaProcessor::UserOperation::Find(41), DaProcessor::UserOperation::End());
    (void)queued;

    // Detaching before any attach makes the router and removes nothing.
    bare->Detach();
    EXPECT_NE(DaProcessor::GetCallbackController(false), nullptr);
}

}  // namespace
