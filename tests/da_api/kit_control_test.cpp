#include "da_api/kit_control.h"

#include <gtest/gtest.h>

#include "da_api/da_callbacks.h"
#include "tests/da_api/heap_name.h"
#include "tests/support/da_machine.h"

namespace {

using da_api_test::Name;

// What the commit callback saw: the property and the partition selected then.
std::vector<std::pair<da_property, da_value>> g_committed;

class KitControlTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        g_committed.clear();
        DaSetCommitCallBack([](da_property property) {
            g_committed.emplace_back(property, DaGetProperty(DAP_ID));
        });
        Set(DAP_TMP, 0);
    }
    void TearDown() override {
        DaSetCommitCallBack(nullptr);
        DaMachine::TearDown();
    }
};

TEST_F(KitControlTest, ACommitReplaysTheHistoryAndStartsAfresh) {
    const std::uint32_t home = Partition(8, 2);
    Set(DAP_ID, home);
    Set(DAP_COMPUTER, 0);
    Set(DAP_ID, home);
    EXPECT_EQ(DaCommit(), 0u);
    // The replayed writes selected the partition before the commit ended.
    ASSERT_EQ(g_committed.size(), 1u);
    EXPECT_EQ(g_committed[0].first, DAP_COMMIT);
    EXPECT_EQ(g_committed[0].second, home);
    // Afterwards: nothing recorded, the local computer, tmp at its start value.
    EXPECT_TRUE(diskkit::History().Empty());
    EXPECT_EQ(Get(DAP_COMPUTER), diskkit::kLocalComputerId);
    EXPECT_EQ(Get(DAP_ID), 0u);
    EXPECT_EQ(Get(DAP_TMP), 1u);
}

TEST_F(KitControlTest, ACancelledCommitStopsAndDropsWhatIsLeft) {
    for (const bool counted_first : {false, true}) {
        Set(DAP_ID, Partition(8, 2));
        Set(DAP_CANCEL_FLAG, 1);
        // The counting replay writes the recorded properties again; those
        // writes must not lower the caller's cancel.
        if (counted_first)
            DaProgress();
        EXPECT_EQ(DaCommit(), 1u) << counted_first;
        EXPECT_TRUE(g_committed.empty());
        EXPECT_TRUE(diskkit::History().Empty());
        Set(DAP_CANCEL_FLAG, 0);
        Set(DAP_TMP, 0);
    }
}

TEST_F(KitControlTest, ADiscardDropsTheRecords) {
    Set(DAP_ID, Partition(8, 2));
    Set(DAP_CONSISTENCY, 1);
    DaDiscard();
    EXPECT_TRUE(diskkit::History().Empty());
    EXPECT_EQ(Get(DAP_CONSISTENCY), 0u);
    EXPECT_EQ(Get(DAP_ID), 0u);
}

TEST_F(KitControlTest, ASavedBatchIsRecordedAgainWhenItIsLoaded) {
    const std::uint32_t home = Partition(8, 2);
    Set(DAP_ID, home);
    Set(DAP_FILE_DELETE, Name(u"/x y"));
    std::string batch;
    ASSERT_EQ(DaSaveOps(batch, false), 0u);
    EXPECT_EQ(batch, "disk-ops 1\nid " + std::to_string(home) + "\nfile_delete \"/x y\"\n");

    DaDiscard();
    Common::Error error;
    ASSERT_EQ(DaLoadOps(batch, error), 0u);
    EXPECT_EQ(error.Code(), 0u);
    EXPECT_EQ(Get(DAP_TMP), 1u);  // as it was before the load
    const auto records = diskkit::History().Applied();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].property, DAP_ID);
    EXPECT_EQ(records[0].value, home);
    ASSERT_NE(records[1].text, nullptr);
    EXPECT_EQ(std::u16string(records[1].text.get()), u"/x y");
}

// The undo value is the answer of the last recorded write that is not
// undone: what an operation keeps as a mark to undo back to.
TEST_F(KitControlTest, UndoStepsBackOverTheRecordedWrites) {
    const std::uint32_t home = Partition(8, 2);
    const std::uint32_t data = Partition(8, 17);
    EXPECT_EQ(DaGetUndoValue(false, 0), 0u);
    EXPECT_FALSE(DaUndo(false, false, 0));

    const da_value first = Set(DAP_ID, home);
    const da_value second = Set(DAP_ID, data);
    Set(DAP_SORT_DISK, 1);  // not recorded: no step of its own
    EXPECT_EQ(DaGetUndoValue(false, 0), second);
    EXPECT_TRUE(DaUndo(false, false, 0));
    EXPECT_EQ(DaGetUndoValue(false, 0), first);
    EXPECT_EQ(Get(DAP_HISTORY_LEN), 1u);

    // An undone step is saved only when asked for, until a new write drops it.
    const std::string kept = "disk-ops 1\nid " + std::to_string(home) + "\n";
    const std::string with_undone = kept + "id " + std::to_string(data) + "\n";
    std::string batch;
    ASSERT_EQ(DaSaveOps(batch, false), 0u);
    EXPECT_EQ(batch, kept);
    ASSERT_EQ(DaSaveOps(batch, true), 0u);
    EXPECT_EQ(batch, with_undone);
    const da_value third = Set(DAP_LABEL, 7);
    EXPECT_GT(third, second);
    EXPECT_EQ(DaGetUndoValue(false, 0), third);
    ASSERT_EQ(DaSaveOps(batch, true), 0u);
    EXPECT_EQ(batch, kept + "label 7\n");

    // `discard_redo` drops them as well.
    ASSERT_TRUE(DaUndo(false, false, 0));
    Set(DAP_DISCARD_REDO, 1);
    ASSERT_EQ(DaSaveOps(batch, true), 0u);
    EXPECT_EQ(batch, kept);

    // A commit carries out only what is not undone.
    Set(DAP_ID, data);
    ASSERT_TRUE(DaUndo(false, false, 0));
    EXPECT_EQ(DaCommit(), 0u);
    ASSERT_EQ(g_committed.size(), 1u);
    EXPECT_EQ(g_committed[0].second, home);
    EXPECT_EQ(DaGetUndoValue(false, 0), 0u);

    // `all` undoes every step.
    Set(DAP_TMP, 0);
    Set(DAP_ID, home);
    Set(DAP_ID, data);
    EXPECT_TRUE(DaUndo(false, true, 0));
    EXPECT_EQ(DaGetUndoValue(false, 0), 0u);
    EXPECT_EQ(Get(DAP_HISTORY_LEN), 0u);
    EXPECT_FALSE(DaUndo(false, true, 0));
}

TEST_F(KitControlTest, BatchesThatCannotBeLoadedSayWhy) {
    const struct {
        const char* name;
        const char* batch;
        unsigned result;
        unsigned error;
    } cases[] = {
        {.name = "version", .batch = "disk-ops 9\n", .result = 5, .error = 0},
        {.name = "cut short", .batch = "disk-ops 1\nid 4", .result = 8, .error = 0},
        {.name = "corrupt", .batch = "disk-ops 1\nid four\n", .result = 10, .error = 0},
        {.name = "a text where a number belongs",
         .batch = "disk-ops 1\nid \"4\"\n",
         .result = 10,
         .error = 0},
        {.name = "a write that fails",
         .batch = "disk-ops 1\ncur_disk 12345\n",
         .result = 3,
         .error = DA_ERROR_NO_DISK},
    };
    for (const auto& c : cases) {
        DaDiscard();
        Common::Error error;
        EXPECT_EQ(DaLoadOps(c.batch, error), c.result) << c.name;
        EXPECT_EQ(error.Code(), c.error) << c.name;
    }
}

}  // namespace
