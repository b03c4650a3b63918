/*
 * Drives the engine's callback slots from the outside: functions are installed through the
 * setters, events are raised through the matching call functions, and the tests look at what comes
 * back. Slots are tried empty, filled, set back to nullptr and filled with functions that throw.
 * The receivers are lambdas without captures, so what they were called with goes into the shared
 * g_seen, which a test must clear before it relies on the contents. Slots and the check progress
 * state outlast a single test, which is why the fixture resets them on both sides.
 */
#include "da_api/da_callbacks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/line_tag.h"
#include "tests/support/event_capture.h"

namespace {

// Every slot empty before and after each test.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearAll(); }
    void TearDown() override { ClearAll(); }

    // Setting nullptr uninstalls. A slot that a test fills must be listed here, or its function
    // would still answer in the tests that follow.
    static void ClearAll() {
        DaSetCheckCallBack(nullptr);
        DaSetCommitCallBack(nullptr);
        DaSetErrorCallBack(nullptr);
        DaSetResizerCallBack(nullptr);
        DaSetIntResizerCallBack(nullptr);
        DaSetUndoCallBack(nullptr);
        DaSetUserCommitCallBack(nullptr);
        DaSetUserDeleteCallBack(nullptr);
        DaSetUserProgressCallBack(nullptr);
        DaSetBackupCloseCallBack(nullptr);
        SetFdiskErrorCallBack(nullptr);
        SetLockErrorCallBack(nullptr);
        SetLockProgressCallBack(nullptr);
        SetRefreshNotifyCallBack(nullptr);
        SetDiskLockErrorCallBack(nullptr);
        SetGetLockOwnerCallBack(nullptr);
        SetSnapshotCallBack(nullptr);
        // The check series is counted in a state of its own, apart from the slot, so emptying the
        // slot does not end it. A total left over here would make the first SmartSetCheckTotal(0)
        // of a later test send a report.
        GetCheckCallBackState()->SetTotal(0);
    }
};

// What a call gives back, as one number; calls without an answer give 0.
struct Call {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and must set up their
    // arguments themselves.
    std::uint64_t (*call)();
    std::uint64_t empty = 0;  // the answer with nothing installed
};

// Rows that leave out .empty belong to calls without an answer; they show that the call returns
// normally when no function is there to receive it.
const Call kCalls[] = {
    {.name = "disk error",
     .call = [] { return std::uint64_t{CallFdiskErrorCallBack(1, Fdisk::DISK_OP_READ, 2, 3)}; },
     .empty = FDISK_REPLY_ABORT},
    {.name = "lock error",
     .call = [] { return std::uint64_t{CallLockErrorCallBack(1, 0, L"a.txt")}; },
     .empty = FDISK_REPLY_ABORT},
    {.name = "disk lock error",
     .call = [] { return std::uint64_t{CallDiskLockErrorCallBack(1, u"owner")}; },
     .empty = FDISK_REPLY_ABORT},
    {.name = "lock owner: null, nothing to free",
     .call =
         [] {
             // Starts as true so that the call has to lower it. Null together with false gives 1;
             // an owner, or a flag still raised, gives 0 and fails against .empty = 1.
             bool release = true;
             const word* owner = CallGetLockOwnerCallBack(release);
             return std::uint64_t{owner == nullptr && !release};
         },
     .empty = 1},
    {.name = "user commit",
     .call =
         [] {
             // With no receiver the answer is true, the opposite of the false that a throwing
             // receiver leads to in the last test.
             unsigned long long value = 5;
             return std::uint64_t{DaCallUserCommitCallBack(1, 4, value)};
         },
     .empty = 1},
    {.name = "user progress: no work",
     .call =
         [] {
             // The 77 is there to be overwritten: the expected 0 can come from nothing but the
             // call writing through its last argument.
             unsigned long long previous = 1, value = 2, operation = 3, work = 77;
             DaCallUserProgressCallBack(1, previous, value, operation, work);
             return std::uint64_t{work};
         },
     .empty = 0},
    {.name = "check",
     .call =
         [] {
             DaCallCheckCallBack(1, false, 0, 1);
             return std::uint64_t{0};
         }},
    {.name = "commit",
     .call =
         [] {
             DaCallCommitCallBack(DAP_UNKNOWN);
             return std::uint64_t{0};
         }},
    {.name = "error",
     .call =
         [] {
             DaCallErrorCallBack(1, 2, DAP_UNKNOWN, Common::Error(), false);
             return std::uint64_t{0};
         }},
    {.name = "resizer",
     .call =
         [] {
             DaCallResizerCallBack(1, 2);
             return std::uint64_t{0};
         }},
    {.name = "undo",
     .call =
         [] {
             DaCallUndoCallBack(1, 2);
             return std::uint64_t{0};
         }},
    {.name = "user delete",
     .call =
         [] {
             DaCallUserDeleteCallBack(1);
             return std::uint64_t{0};
         }},
    {.name = "backup close",
     .call =
         [] {
             DaCallBackupCloseCallBack();
             return std::uint64_t{0};
         }},
    {.name = "lock progress",
     .call =
         [] {
             CallLockProgressCallBack(0, 1, 1, 0);
             return std::uint64_t{0};
         }},
    {.name = "refresh",
     .call =
         [] {
             CallRefreshNotifyCallBack();
             return std::uint64_t{0};
         }},
    {.name = "snapshot",
     .call =
         [] {
             CallSnapshotCallBack(3, true);
             return std::uint64_t{0};
         }},
};

TEST_F(RegistryTest, EmptySlotsGiveTheFixedAnswers) {
    for (const Call& c : kCalls)
        EXPECT_EQ(c.call(), c.empty) << c.name;
}

// The values the installed functions below were called with.
std::vector<unsigned> g_seen;

TEST_F(RegistryTest, InstalledFunctionsGetTheCallsAndUninstallingRestoresTheAnswers) {
    g_seen.clear();
    // Kept in a variable so that the getter's result can be compared with the very pointer that
    // was installed.
    const FdiskErrorCallBackFn retry = [](unsigned disk, Fdisk::DiskOp op, unsigned sector,
                                          unsigned) {
        // The fourth argument is not recorded, so one call adds three numbers: disk 4,
        // DISK_OP_WRITE as 3, sector 99.
        g_seen.insert(g_seen.end(), {disk, static_cast<unsigned>(op), sector});
        return FDISK_REPLY_RETRY;
    };
    SetFdiskErrorCallBack(retry);
    EXPECT_EQ(GetFdiskErrorCallBack(), retry);
    EXPECT_EQ(CallFdiskErrorCallBack(4, Fdisk::DISK_OP_WRITE, 99, 0), FDISK_REPLY_RETRY);
    EXPECT_EQ(g_seen, (std::vector<unsigned>{4, 3, 99}));

    SetGetLockOwnerCallBack([](bool& release) -> const word* {
        // Raising release hands the array to the caller, who must free it with delete[], as the
        // test does below.
        release = true;
        return new word[2]{u'x', 0};
    });
    bool release = false;
    const word* owner = CallGetLockOwnerCallBack(release);
    EXPECT_TRUE(release);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner[0], u'x');
    delete[] owner;

    DaSetErrorCallBack([](unsigned, unsigned, da_property, Common::Error error, bool) {
        g_seen.push_back(error.Code());
    });
    DaCallErrorCallBack(0, 1, DAP_UNKNOWN, Common::Error(LINE_TAG, 0x4000E), true);
    // Looks at the last element because the three numbers of the disk error call are still in
    // front of it.
    EXPECT_EQ(g_seen.back(), 0x4000Eu);

    SetFdiskErrorCallBack(nullptr);
    EXPECT_EQ(CallFdiskErrorCallBack(4, Fdisk::DISK_OP_WRITE, 99, 0), FDISK_REPLY_ABORT);
}

TEST_F(RegistryTest, TheInternalResizerSlotWinsOverTheExternalOne) {
    g_seen.clear();
    // The offset tells which slot answered: 1000 for the external one, 2000 for the internal one.
    DaSetResizerCallBack([](unsigned done, unsigned) { g_seen.push_back(1000 + done); });
    DaCallResizerCallBack(1, 2);
    DaSetIntResizerCallBack([](unsigned done, unsigned) { g_seen.push_back(2000 + done); });
    DaCallResizerCallBack(3, 4);
    // This call goes to the external slot even while the internal one is filled, hence 1005 after
    // 2003.
    DaCallExtResizerCallBack(5, 6);
    EXPECT_EQ(g_seen, (std::vector<unsigned>{1001, 2003, 1005}));
}

TEST_F(RegistryTest, ACheckTotalOfZeroEndsTheRunningSeriesWithItsFinalReport) {
    g_seen.clear();
    DaSetCheckCallBack([](unsigned id, bool flag, unsigned done, unsigned total) {
        g_seen.insert(g_seen.end(), {id, flag ? 1u : 0u, done, total});
    });
    progress_callback_state& state = *GetCheckCallBackState();

    SmartSetCheckTotal(0);  // nothing running: no report
    EXPECT_TRUE(g_seen.empty());

    SmartSetCheckTotal(5);
    // Makes the old series 1 of 5, so that the done count of 0 checked below shows that the new
    // total reset it.
    state.IncDone();
    SmartSetCheckTotal(3);  // a new series without a report for the old one
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(state.GetTotal(), 3u);
    EXPECT_EQ(state.GetDone(), 0u);

    SmartSetCheckTotal(0);
    // Done is reported as 3 of 3 although nothing was counted since the total was set to 3: the
    // final report shows the series as complete.
    EXPECT_EQ(g_seen, (std::vector<unsigned>{0, 0, 3, 3}));
    EXPECT_EQ(state.GetTotal(), 0u);
}

TEST_F(RegistryTest, AReceiverThatThrowsNeverReachesTheDiskLayer) {
    test::EventCapture events;
    SetFdiskErrorCallBack(
        [](unsigned, Fdisk::DiskOp, unsigned, unsigned) -> fdisk_error_callback_reply {
            // The receivers throw an engine error, a standard exception and a plain int, so
            // catching one family of types would not be enough.
            throw Common::Error(LINE_TAG, 0x4000E);
        });
    DaSetUserCommitCallBack([](unsigned, unsigned long long, unsigned long long&) -> bool {
        throw std::runtime_error("receiver failed");
    });
    SetGetLockOwnerCallBack([](bool& release) -> const word* {
        // Raised before the throw on purpose. The caller must still get false with the null owner,
        // so a flag set by a receiver that failed may not get through.
        release = true;
        throw std::runtime_error("receiver failed");
    });
    DaSetCheckCallBack([](unsigned, bool, unsigned, unsigned) { throw 42; });

    EXPECT_EQ(CallFdiskErrorCallBack(1, Fdisk::DISK_OP_READ, 2, 3), FDISK_REPLY_ABORT);
    unsigned long long value = 0;
    EXPECT_FALSE(DaCallUserCommitCallBack(1, 0, value));
    bool release = false;
    EXPECT_EQ(CallGetLockOwnerCallBack(release), nullptr);
    EXPECT_FALSE(release);
    EXPECT_NO_THROW(DaCallCheckCallBack(0, false, 1, 1));

    const auto seen = events.Events();
    // One event for each of the four failed calls. It is an ASSERT because seen[0], the disk error
    // call made first, is read below.
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& event : seen)
        EXPECT_EQ(event.level, Common::EventError);
    EXPECT_NE(seen[0].text.find(u"disk error"), std::u16string::npos);
}

}  // namespace
