// The disk kit stand-in raises its events through the engine's registries.
#include "platform/diskkit/kit_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "da_api/da_callbacks.h"
#include "da_api/engine_restart.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"

namespace {

// The callbacks below capture nothing, so they can reach only namespace-scope state. SetUp empties
// this list, as one test's calls would otherwise show up in the next.
std::vector<std::string> g_calls;

// Joins the name and the values with single spaces, so a call can be compared as one string: {5,
// true} after "snapshot" gives "snapshot 5 1".
std::string Text(const char* name, std::initializer_list<unsigned> values) {
    std::string text(name);
    for (const unsigned v : values)
        text += ' ' + std::to_string(v);
    return text;
}

// Fills the registries with callbacks that log their arguments in g_calls. The callbacks that
// answer each return a different reply, so an answer taken from the wrong slot would not match in
// the test.
class KitEventsTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        g_calls.clear();
        SetFdiskErrorCallBack([](unsigned disk, Fdisk::DiskOp op, unsigned sector, unsigned value) {
            g_calls.push_back(Text("disk error", {disk, static_cast<unsigned>(op), sector, value}));
            return FDISK_REPLY_RETRY;
        });
        SetLockErrorCallBack([](unsigned partition, unsigned flags, const wchar_t* files) {
            // Only the first character of the text is logged, as its code: L"x" becomes 120.
            g_calls.push_back(Text("lock error", {partition, flags, unsigned(files[0])}));
            return FDISK_REPLY_UNMOUNT_AND_RETRY;
        });
        SetDiskLockErrorCallBack([](unsigned disk, const word* owner) {
            g_calls.push_back(Text("disk lock error", {disk, unsigned(owner[0])}));
            return FDISK_REPLY_IGNORE_ALL;
        });
        SetLockProgressCallBack(
            [](unsigned partition, unsigned done, unsigned total, unsigned more) {
                g_calls.push_back(Text("lock progress", {partition, done, total, more}));
            });
        SetSnapshotCallBack([](unsigned partition, bool succeeded) {
            g_calls.push_back(Text("snapshot", {partition, succeeded}));
        });
        DaSetCheckCallBack([](unsigned id, bool flag, unsigned done, unsigned total) {
            g_calls.push_back(Text("check", {id, flag, done, total}));
        });
        DaSetResizerCallBack([](unsigned done, unsigned total) {
            g_calls.push_back(Text("resizer", {done, total}));
        });
        DaSetErrorCallBack([](unsigned number, unsigned partition, da_property property,
                              Common::Error error, bool detailed) {
            std::u16string text;
            error.GetText(text);
            // The length of the error's text stands for the text itself, so u"bad" is logged as 3.
            g_calls.push_back(Text("da error", {number, partition, property, error.Code(),
                                                unsigned(text.size()), detailed}));
        });
    }
    // The callbacks are registered outside the fixture object, so each one set in SetUp is taken
    // out here, before the base class shuts down. Otherwise later tests would still log into
    // g_calls.
    void TearDown() override {
        SetFdiskErrorCallBack(nullptr);
        SetLockErrorCallBack(nullptr);
        SetDiskLockErrorCallBack(nullptr);
        SetLockProgressCallBack(nullptr);
        SetSnapshotCallBack(nullptr);
        DaSetCheckCallBack(nullptr);
        DaSetResizerCallBack(nullptr);
        DaSetErrorCallBack(nullptr);
        DaMachine::TearDown();
    }
};

// The answers are checked call by call and the arguments at the end, in the order the events were
// raised. In the log 0x4000 reads 16384, 0x4000E reads 262158, and u"o" reads 111.
TEST_F(KitEventsTest, EachEventOfTheKitReachesItsSlotAndTheAnswerComesBack) {
    EXPECT_EQ(diskkit::RaiseFdiskError(3, 2, 77, 9), diskkit::REPLY_RETRY);
    EXPECT_EQ(diskkit::RaiseLockError(5, 0x4000, L"x"), diskkit::REPLY_UNMOUNT_AND_RETRY);
    EXPECT_EQ(diskkit::RaiseDiskLockError(3, u"o"), diskkit::REPLY_IGNORE_ALL);
    diskkit::RaiseLockProgress(0, 2, 2, 0);
    diskkit::RaiseSnapshot(5, true);
    diskkit::RaiseSnapshot(5, false);
    diskkit::RaiseCheck(5, false, 1, 4);
    diskkit::RaiseResizerProgress(10, 20);
    diskkit::RaiseDaError(1, 5, DAP_CHECK, 0x4000E, u"bad", true);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"disk error 3 2 77 9", "lock error 5 16384 120",
                                                 "disk lock error 3 111", "lock progress 0 2 2 0",
                                                 "snapshot 5 1", "snapshot 5 0", "check 5 0 1 4",
                                                 "resizer 10 20", "da error 1 5 26 262158 3 1"}));
}

// The exception must not cross into the kit: the raise still returns, with the abort reply, and
// the error is kept as exactly one event.
TEST_F(KitEventsTest, AReceiverThatThrowsLeavesTheKitWithTheRefusal) {
    SetFdiskErrorCallBack(
        [](unsigned, Fdisk::DiskOp, unsigned, unsigned) -> fdisk_error_callback_reply {
            throw Common::Error(LINE_TAG, 0x4000E);
        });
    // Must exist before the raise, so that the event falls within its lifetime.
    test::EventCapture events;
    EXPECT_EQ(diskkit::RaiseFdiskError(3, 2, 77, 9), diskkit::REPLY_ABORT);
    EXPECT_EQ(events.Events().size(), 1u);
}

// Needs no started engine, hence the plain TEST. The refusal is a false return plus exactly one
// warning, identified by its module and code.
TEST(EngineRestartTest, TheHostIsNeverRestarted) {
    test::EventCapture events;
    EXPECT_FALSE(DaProcessor::RestartComputer());
    const auto seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, Common::EventWarning);
    EXPECT_EQ(seen[0].module, DaProcessor::kRestartRefusedModule);
    EXPECT_EQ(seen[0].code, DaProcessor::kRestartRefusedCode);
}

}  // namespace
