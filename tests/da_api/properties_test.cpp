/*
 * Drives the property interface through writes and reads, and checks the selection, the error,
 * check mode, the stack and the recorded history that follow. Plain property tests use the machine
 * fixture as it is; one derived fixture adds a loader for an image archive, and another empties
 * the history and turns tmp off so that writes are recorded. Reading a property other than the
 * error resets the error, so a test has to look at the error straight after the step it belongs
 * to. Table tests share one started engine and therefore bring it back to a known state before
 * each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

#include "da_api/computer_loaders.h"
#include "da_api/kit_control.h"
#include "file/unix/os_files.h"
#include "tests/da_api/heap_name.h"
#include "tests/support/da_machine.h"

namespace {

using da_api_test::Name;

using PropertyTest = test::DaMachine;

// After `before`, reading `read` gives `value`, and `error` then reads
// `error_after` (the error of that read).
struct Rule {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything, the test
    // object included.
    void (*before)();
    da_property read;
    da_value value;
    // Checked after `value`, so it reflects the read above and not only what `before` did.
    da_value error_after;
};

// The rows run one after another in the same engine, so each relies on the reset at the top of the
// loop: an empty stack, tmp at 1, no cancel flag and no check mode.
TEST_F(PropertyTest, TheRulesThatEveryCallKeeps) {
    const Rule rules[] = {
        {.name = "any write clears the cancel flag",
         .before =
             [] {
                 Set(DAP_CANCEL_FLAG, 1);
                 Set(DAP_TMP, 1);
             },
         .read = DAP_CANCEL_FLAG,
         .value = 0,
         .error_after = 0},
        {.name = "the cancel flag lasts until the next write",
         .before =
             [] {
                 Set(DAP_CANCEL_FLAG, 1);
                 // A read in between, to show that only a write lowers the flag.
                 DaGetProperty(DAP_TMP);
             },
         .read = DAP_CANCEL_FLAG,
         .value = 1,
         .error_after = 0},
        {.name = "reading the error does not reset it",
         .before =
             [] {
                 // 1 is not the number of a property, so this write leaves an error behind for the
                 // following steps to keep or reset.
                 Set(da_property(1), 5);
                 DaGetProperty(DAP_ERROR);
             },
         .read = DAP_ERROR,
         .value = DA_ERROR_NOT_PROPERTY,
         .error_after = DA_ERROR_NOT_PROPERTY},
        {.name = "writing the cancel flag does not reset it",
         .before =
             [] {
                 Set(da_property(1), 5);
                 // The write succeeds, yet the earlier error has to survive it.
                 Set(DAP_CANCEL_FLAG, 1);
             },
         .read = DAP_ERROR,
         .value = DA_ERROR_NOT_PROPERTY,
         .error_after = DA_ERROR_NOT_PROPERTY},
        {.name = "reading anything else resets it",
         .before =
             [] {
                 Set(da_property(1), 5);
                 DaGetProperty(DAP_TMP);
             },
         .read = DAP_ERROR,
         .value = 0,
         .error_after = 0},
        {.name = "a number that is not a property",
         .before = [] {},
         .read = da_property(1),
         .value = 0,
         .error_after = DA_ERROR_NOT_PROPERTY},
        {.name = "a property that cannot be read",
         .before = [] {},
         .read = DAP_FIND_DIR,
         .value = 0,
         .error_after = DA_ERROR_NOT_PROPERTY},
        {.name = "find_dir of null leaves no partition",
         .before = [] { Set(DAP_FIND_DIR, 0); },
         .read = DAP_ID,
         .value = 0,
         .error_after = DA_ERROR_NO_PARTITION},
        {.name = "no computer: no point in time",
         .before = [] { Set(DAP_COMPUTER, 0); },
         .read = DAP_ARCHIVE_PIT_CUR,
         .value = 0xFFFFFFFF,
         .error_after = DA_ERROR_NO_COMPUTER},
        {.name = "the local computer has no points in time",
         .before = [] {},
         .read = DAP_ARCHIVE_PIT_CUR,
         .value = 0xFFFFFFFF,
         .error_after = DA_ERROR_NO_COMPUTER},
        {.name = "check mode: the current value passes",
         .before =
             [] {
                 Set(DAP_CONSISTENCY, 1);
                 // The loop has set tmp to 1, so writing 1 agrees with the current value and
                 // passes.
                 Set(DAP_TMP, 1);
             },
         .read = DAP_ERROR,
         .value = 0,
         .error_after = 0},
        {.name = "check mode: another value is error 20",
         .before =
             [] {
                 Set(DAP_CONSISTENCY, 1);
                 // tmp is 1 here, so 0 differs and the write is refused.
                 Set(DAP_TMP, 0);
             },
         .read = DAP_ERROR,
         .value = DA_ERROR_CHECK_MODE,
         .error_after = DA_ERROR_CHECK_MODE},
        {.name = "check mode changes nothing, and ends with consistency 0",
         .before =
             [] {
                 Set(DAP_CONSISTENCY, 1);
                 Set(DAP_TMP, 0);
                 // Check mode has to end before tmp is read. The 1 that is read shows that the
                 // refused 0 never arrived.
                 Set(DAP_CONSISTENCY, 0);
             },
         .read = DAP_TMP,
         .value = 1,
         .error_after = 0},
        {.name = "pop to a mark that is not there empties the stack",
         .before =
             [] {
                 Set(DAP_PUSH, DAP_TMP);
                 // The stack holds one entry and no mark, so the pop finds nothing to stop at. The
                 // loop below uses the same pop to clear the stack.
                 Set(DAP_POP, DAP_STACK_MARK);
             },
         .read = DAP_ERROR,
         .value = DA_ERROR_SECTION_STACK,
         .error_after = DA_ERROR_SECTION_STACK},
        {.name = "pop of an empty stack",
         .before = [] { Set(DAP_POP, 0); },
         .read = DAP_ERROR,
         .value = DA_ERROR_SECTION_STACK,
         .error_after = DA_ERROR_SECTION_STACK},
        {.name = "push, write, pop gives the first value back",
         .before =
             [] {
                 Set(DAP_PUSH, DAP_TMP);
                 Set(DAP_TMP, 0);
                 // Writes back the 1 that was saved before tmp became 0.
                 Set(DAP_POP, DAP_TMP);
             },
         .read = DAP_TMP,
         .value = 1,
         .error_after = 0},
        {.name = "pop of a mark restores down to it",
         .before =
             [] {
                 Set(DAP_PUSH, DAP_TMP);
                 Set(DAP_PUSH, DAP_STACK_MARK);
                 Set(DAP_PUSH, DAP_TMP);
                 // The stack is tmp, mark, tmp from the bottom up. The pop takes off the upper tmp
                 // and the mark, which leaves a length of 1.
                 Set(DAP_POP, DAP_STACK_MARK);
             },
         .read = DAP_STACK_LEN,
         .value = 1,
         .error_after = 0},
        {.name = "the restart the engine never makes",
         .before = [] {},
         .read = DAP_NEED_REBOOT_AFTER,
         .value = 0,
         .error_after = 0},
    };
    for (const Rule& rule : rules) {
        DaDiscard();  // a fresh context, tmp on
        // One pop goes down to the nearest mark only, so it is repeated until the stack is empty.
        // A pop that finds no mark leaves an error, which the last read of the length resets
        // again.
        while (DaGetProperty(DAP_STACK_LEN) != 0)
            Set(DAP_POP, DAP_STACK_MARK);
        // Comes after the pops, since a pop can write a saved tmp back.
        Set(DAP_TMP, 1);  // also lowers a cancel flag
        rule.before();
        // The value has to be read first: this read sets the error that the next line checks.
        EXPECT_EQ(DaGetProperty(rule.read), rule.value) << rule.name;
        EXPECT_EQ(DaGetProperty(DAP_ERROR), rule.error_after) << rule.name;
    }
    // A refused write answers 0, whether the number is small or far too large. The largest 32-bit
    // number is tried as well and reads as 0.
    EXPECT_EQ(DaSetProperty(da_property(1), 5), 0u);
    EXPECT_EQ(DaSetProperty(da_property(9999), 5), 0u);
    EXPECT_EQ(Error(), DA_ERROR_NOT_PROPERTY);
    EXPECT_EQ(DaGetProperty(da_property(0xFFFFFFFF)), 0u);
}

TEST_F(PropertyTest, SelectingAPartitionSelectsItsDiskAndComputer) {
    const std::uint32_t home = Partition(8, 2);
    // This partition must lie on another disk than the first, or selecting its disk below would
    // not drop the selection.
    const std::uint32_t data = Partition(8, 17);

    // Starts with no computer selected, so the write of the id has to bring back the disk and the
    // computer by itself.
    Set(DAP_COMPUTER, 0);
    Set(DAP_ID, home);
    EXPECT_EQ(Get(DAP_ID), home);
    EXPECT_EQ(Get(DAP_CUR_DISK), DiskOf(home));
    EXPECT_EQ(Get(DAP_COMPUTER), diskkit::kLocalComputerId);

    // The disk of another partition drops the partition; its own keeps it.
    Set(DAP_CUR_DISK, DiskOf(home));
    EXPECT_EQ(Get(DAP_ID), home);
    Set(DAP_CUR_DISK, DiskOf(data));
    EXPECT_EQ(Get(DAP_ID), 0u);

    // The kit's record selects as well as the id; an unknown one selects nothing.
    Set(DAP_ID, data);
    // The record is read while `data` is selected. Then `home` is selected, so that writing the
    // record visibly moves the selection back.
    const da_value holder = Get(DAP_HOLDER);
    Set(DAP_ID, home);
    Set(DAP_HOLDER, holder);
    EXPECT_EQ(Get(DAP_ID), data);
    Set(DAP_HOLDER, holder + 1);
    EXPECT_EQ(Error(), DA_ERROR_NO_PARTITION);
    // `data` was selected until the failed write, so the 0 shows that a failure clears the old
    // selection instead of keeping it.
    EXPECT_EQ(Get(DAP_ID), 0u);

    // A failed selection leaves nothing selected.
    const struct {
        da_property property;
        da_value value;
        // The property that must read 0 once the write has failed.
        da_property read;
        da_value error;
    } failures[] = {
        {DAP_ID, 12345, DAP_ID, DA_ERROR_NO_PARTITION},
        {DAP_ID, 1, DAP_ID, DA_ERROR_NO_OPERATION},  // no partition operation is described
        {DAP_CUR_DISK, 12345, DAP_CUR_DISK, DA_ERROR_NO_DISK},
        {DAP_COMPUTER, 12345, DAP_COMPUTER, DA_ERROR_NO_COMPUTER},
    };
    for (const auto& f : failures) {
        // Selects a partition anew for each case, so the 0 read below comes from this failure and
        // not from the case before.
        Set(DAP_ID, home);
        Set(f.property, f.value);
        // The error comes first, because the next read would reset it.
        EXPECT_EQ(Error(), f.error) << f.property;
        EXPECT_EQ(Get(f.read), 0u) << f.property;
    }

    // Another computer drops the disk and partition.
    Set(DAP_ID, home);
    Set(DAP_COMPUTER, 0);
    EXPECT_EQ(Get(DAP_CUR_DISK), 0u);
    // The written 0 is no "off" here: the write itself selects the local computer, and the
    // property then reads 1.
    Set(DAP_COMPUTER_LOCAL, 0);
    EXPECT_EQ(Get(DAP_COMPUTER_LOCAL), 1u);
    EXPECT_EQ(Get(DAP_COMPUTER_ARCHIVE), 0u);
}

// An image archive with points 1, 4 and 2 (disk order), for open_archive.
std::uint32_t OpenArchive(da_value) {
    // The argument is ignored, so each value written to open_archive yields the same three points.
    // Their order in this vector is the disk order, which differs from the order of their indexes
    // on purpose.
    std::vector<diskkit::point_info> points(3);
    const std::uint32_t indexes[] = {1, 4, 2};
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].index = indexes[i];
        // All 16 bytes repeat the index, so a test can build the uuid of a point from its number.
        // The time follows the index too: point 4 gets 1004.
        points[i].uuid.fill(static_cast<std::uint8_t>(indexes[i]));
        points[i].description = indexes[i] == 4 ? "fourth" : "";
        points[i].time = 1000 + indexes[i];
        points[i].type = indexes[i] == 1 ? 1 : 2;
    }
    return diskkit::Model().AddArchiveComputer(std::move(points));
}

// Adds a loader to the started machine, so that open_archive has something to open. The loader is
// not tied to the fixture object, so TearDown removes it for the tests that follow.
class ArchiveComputerTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        DaProcessor::SetArchiveComputerLoader(&OpenArchive);
    }
    void TearDown() override {
        DaProcessor::SetArchiveComputerLoader(nullptr);
        DaMachine::TearDown();
    }
};

TEST_F(ArchiveComputerTest, ThePointsInTimeAreWalkedInDiskOrderAfterTheCurrentOne) {
    // OpenArchive ignores the value; the archive it adds becomes the selected computer.
    Set(DAP_OPEN_ARCHIVE, 1);
    ASSERT_EQ(Error(), 0u);
    const da_value archive = Get(DAP_COMPUTER);
    EXPECT_NE(archive, diskkit::kLocalComputerId);
    EXPECT_EQ(Get(DAP_COMPUTER_ARCHIVE), 1u);

    // 0xFFFFFFFF means no current point. The walk starts from it and ends when a step leaves it
    // there again, since nothing is greater than 4.
    Set(DAP_ARCHIVE_PIT_CUR, 0xFFFFFFFF);
    std::vector<da_value> walked;
    for (;;) {
        Set(DAP_ARCHIVE_PIT_NEXT, 0);
        const da_value point = Get(DAP_ARCHIVE_PIT_CUR);
        if (point == 0xFFFFFFFF)
            break;
        walked.push_back(point);
    }
    // The first disk whose point is greater: 1, then 4 (2 comes after 4 in
    // disk order and is never greater than the current one).
    EXPECT_EQ(walked, (std::vector<da_value>{1, 4}));

    Set(DAP_ARCHIVE_PIT_CUR, 4);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TIME), 1004u);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TYPE), 2u);
    // Texts come back as an address within the property value, here that of a narrow string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Get(DAP_ARCHIVE_PIT_DESC))), "fourth");
    // Sixteen bytes of 2 are the uuid that OpenArchive gave to point 2, so writing their address
    // must select that point.
    std::array<std::uint8_t, 16> uuid;
    uuid.fill(2);
    Set(DAP_ARCHIVE_PIT_UUID, reinterpret_cast<std::uintptr_t>(uuid.data()));
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_CUR), 2u);
    EXPECT_EQ(*reinterpret_cast<const std::uint8_t*>(Get(DAP_ARCHIVE_PIT_UUID)), 2u);
    Set(DAP_ARCHIVE_PIT_CUR, 3);  // no such point
    // The index 3 can be written, but the read finds no point for it, giving 0 and an error.
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TIME), 0u);
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);

    // The next archive after the local computer is this one; after it none.
    Set(DAP_COMPUTER_LOCAL, 0);
    Set(DAP_COMPUTER_ARCHIVE, 0);
    EXPECT_EQ(Get(DAP_COMPUTER), archive);
    Set(DAP_COMPUTER_ARCHIVE, 0);
    EXPECT_EQ(Get(DAP_COMPUTER), 0u);

    // Closing it selects the local computer again.
    Set(DAP_COMPUTER, archive);
    Set(DAP_CLOSE_COMPUTER, 0);
    EXPECT_EQ(Get(DAP_COMPUTER), diskkit::kLocalComputerId);
    // The number of the closed computer must no longer select anything.
    Set(DAP_COMPUTER, archive);
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);
}

TEST_F(ArchiveComputerTest, PointsNeedAnArchiveAndComputersALoader) {
    // On the local computer the index is taken, with error 19.
    Set(DAP_ARCHIVE_PIT_CUR, 2);
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);
    Set(DAP_ARCHIVE_PIT_NEXT, 0);
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);

    // Without the loader the open fails and leaves no computer selected, not even the local one
    // from before.
    DaProcessor::SetArchiveComputerLoader(nullptr);
    Set(DAP_OPEN_ARCHIVE, 1);
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);
    EXPECT_EQ(Get(DAP_COMPUTER), 0u);
    // The host name is passed as the address of a UTF-16 literal, which outlives the call.
    Set(DAP_OPEN_REMOTE, reinterpret_cast<std::uintptr_t>(u"host"));
    EXPECT_EQ(Error(), DA_ERROR_NO_COMPUTER);
    // The local computer needs no loader, so it can still be selected after both failures.
    Set(DAP_OPEN_LOCAL, 0);
    EXPECT_EQ(Get(DAP_COMPUTER), diskkit::kLocalComputerId);
}

// Works on the directories and mounts of the running machine instead of the fixture's, and so
// starts and cleans up the engine itself. It needs /proc to be a mount of its own.
TEST(PropertyOfThisMachineTest, AFolderFoundByItsDirectoryGivesThePartitionOfItsMount) {
    diskkit::Model().SetMountTableText("");
    DaStartup(test::kPluginFlags);
    // A folder below the mount point, so the lookup has to get from the folder to the mount that
    // contains it.
    std::unique_ptr<rio_dir> proc(OSFiles()->OpenDir(u"/proc/self"));
    std::unique_ptr<rio_dir> root(OSFiles()->OpenDir(u"/"));
    ASSERT_NE(proc, nullptr);
    ASSERT_NE(root, nullptr);
    struct stat status;
    // Finds the expected partition by a second route, the device number that the system reports
    // for the folder.
    ASSERT_EQ(::stat("/proc/self", &status), 0);
    const std::uint32_t expected =
        diskkit::Model().PartitionOfDevice(major(status.st_dev), minor(status.st_dev));
    // 0 is what the id reads when nothing is selected, so without this check a failed lookup could
    // pass as a match.
    ASSERT_NE(expected, 0u);

    // The directory object stays owned by the unique_ptr; the property only gets a value made from
    // its pointer.
    DaSetProperty(DAP_FIND_DIR, DaProcessor::DirValue(proc.get()));
    EXPECT_EQ(DaGetProperty(DAP_ID), expected);
    EXPECT_EQ(diskkit::Model().GetPartition(expected)->mount_point, "/proc");
    DaSetProperty(DAP_FIND_DIR, DaProcessor::DirValue(root.get()));
    // The root is another mount, so the selection must move away from /proc and still name a
    // partition.
    EXPECT_NE(DaGetProperty(DAP_ID), expected);
    EXPECT_NE(DaGetProperty(DAP_ID), 0u);
    DaCleanup();
}

// Writes are recorded only while tmp is 0. The history is emptied first, so a test can count its
// own records from index 0.
class RecordingTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        diskkit::History().Clear();
        Set(DAP_TMP, 0);
    }
};

TEST_F(RecordingTest, WritesAreRecordedBySelectionAndTheirNumberIsTheAnswer) {
    const std::uint32_t home = Partition(8, 2);
    // The answer of a recorded write is its number. Numbers go up by one, and 0 means that nothing
    // was recorded.
    const da_value first = Set(DAP_ID, home);
    const da_value second = Set(DAP_COMPUTER, diskkit::kLocalComputerId);
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second, first + 1);

    // Not recorded: the interface's own settings, failed writes, saving and
    // restoring them on the stack, and anything while tmp is set.
    EXPECT_EQ(Set(DAP_SORT_DISK, 1), 0u);
    EXPECT_EQ(Set(DAP_CUR_DISK, 12345), 0u);
    EXPECT_EQ(Set(DAP_PUSH, DAP_TMP), 0u);
    EXPECT_EQ(Set(DAP_POP, DAP_TMP), 0u);
    EXPECT_EQ(Set(DAP_LOCK_FORCE_REBOOT, 1), 1u);  // its own result: locked
    // A pushed selection is recorded; restoring it is not.
    const da_value push = Set(DAP_PUSH, DAP_COMPUTER);
    EXPECT_EQ(push, second + 1);
    EXPECT_EQ(Set(DAP_POP, 0), push + 1);  // the pop itself is
    // Comes last, because from here on no write is recorded.
    Set(DAP_TMP, 1);
    EXPECT_EQ(Set(DAP_ID, home), 0u);

    const auto records = diskkit::History().Applied();
    // The four are the id, the computer, the push of the computer and its pop. Had restoring the
    // computer been recorded as well, there would be five.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].property, DAP_ID);
    EXPECT_EQ(records[0].value, home);
    EXPECT_EQ(records[2].property, DAP_PUSH);
    EXPECT_EQ(records[3].property, DAP_POP);
}

TEST_F(RecordingTest, ADirectoryIsRecordedAsThePartitionItSelected) {
    diskkit::Model().SetMountTableText("");
    DaCleanup();
    // Starts again with tmp off, since the writes below would otherwise not be recorded.
    DaStartup(DA_STARTUP_NO_TMP);
    std::unique_ptr<rio_dir> proc(OSFiles()->OpenDir(u"/proc"));
    ASSERT_NE(proc, nullptr);
    // The record must hold the partition's number: the directory's address would mean nothing once
    // `proc` is closed.
    Set(DAP_FIND_DIR, DaProcessor::DirValue(proc.get()));
    // A null directory selects nothing, which is recorded as an id of 0.
    Set(DAP_FIND_DIR, 0);
    const auto records = diskkit::History().Applied();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].property, DAP_ID);
    EXPECT_EQ(records[0].value, diskkit::Model().VolIndexByDir("/proc"));
    EXPECT_EQ(records[1].property, DAP_ID);
    EXPECT_EQ(records[1].value, 0u);
}

// The resize memo: while `store_resizes` is on, writes of the properties 91
// to 120 (the partition's index and the parameters of a partition operation)
// are noted; `flush_resizes` turns it off and writes each noted property
// again, once, with its last value, in ascending order.
TEST_F(RecordingTest, TheResizeMemoWritesItsNotedPropertiesAgainAtTheFlush) {
    using write = std::pair<std::uint32_t, da_value>;
    const struct {
        const char* name;
        void (*before)();  // with a partition selected; the flush follows
        // The records that the flush alone must add, in this order.
        std::vector<write> again;
        da_value error;  // after the flush
    } cases[] = {
        {.name = "off: nothing is noted",
         .before = [] { Set(DAP_BEGIN, 3); },
         .again = {},
         .error = 0},
        {.name = "on: in ascending order",
         .before =
             [] {
                 // Noted as size, begin, fs, yet written again as begin, fs, size: the order
                 // follows the property numbers, not the writes.
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_SIZE, 7);
                 Set(DAP_BEGIN, 3);
                 Set(DAP_FS, 5);
             },
         .again = {{DAP_BEGIN, 3}, {DAP_FS, 5}, {DAP_SIZE, 7}},
         .error = 0},
        {.name = "both ends of the range",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 // Written first but expected last, as it stands at the upper end of the range and
                 // the index at the lower.
                 Set(DAP_UNDELETE, 1);
                 Set(DAP_INDEX, 2);
             },
         .again = {{DAP_INDEX, 2}, {DAP_UNDELETE, 1}},
         .error = 0},
        {.name = "outside the range: not noted",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_TYPE, 0x83);
                 Set(DAP_USER_DATA, 4);
             },
         .again = {},
         .error = 0},
        {.name = "a property once, with its last value",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_BEGIN, 3);
                 // Replaces the noted 3, so the flush writes begin once, with 4.
                 Set(DAP_BEGIN, 4);
             },
         .again = {{DAP_BEGIN, 4}},
         .error = 0},
        {.name = "a write that failed is not noted",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 // Drops the partition, which makes the write of the index fail. The flush has
                 // nothing to write and ends without an error.
                 Set(DAP_ID, 0);
                 Set(DAP_INDEX, 2);  // no partition: error 7
             },
         .again = {},
         .error = 0},
        {.name = "check mode notes nothing",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_CONSISTENCY, 1);
                 Set(DAP_BEGIN, 3);
                 // Ends check mode before the flush, so the empty result is due to the memo and
                 // not to a flush that was itself only checking.
                 Set(DAP_CONSISTENCY, 0);
             },
         .again = {},
         .error = 0},
        {.name = "store_resizes again starts an empty memo",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_BEGIN, 3);
                 // Drops the begin noted so far, leaving only the fs written next.
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_FS, 5);
             },
         .again = {{DAP_FS, 5}},
         .error = 0},
        {.name = "store_resizes 0 stops noting and keeps what was noted",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_BEGIN, 3);
                 // Only the noting stops: begin stays in the memo until the flush, while the fs
                 // after it is not taken in.
                 Set(DAP_STORE_RESIZES, 0);
                 Set(DAP_FS, 5);
             },
         .again = {{DAP_BEGIN, 3}},
         .error = 0},
        {.name = "a flush turns the memo off",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_BEGIN, 3);
                 // This flush already writes begin again. That record is not counted below,
                 // because the history's length is taken after `before` has run.
                 Set(DAP_FLUSH_RESIZES, 0);
                 Set(DAP_FS, 5);
             },
         .again = {},
         .error = 0},
        // The index needs the partition, which is gone by the flush; the
        // parameter after it is written all the same, but the flush must not
        // answer as if everything had been written again.
        {.name = "a write that fails again is the flush's error",
         .before =
             [] {
                 Set(DAP_STORE_RESIZES, 1);
                 Set(DAP_INDEX, 2);
                 Set(DAP_BEGIN, 3);
                 // The id is not among the noted properties, so the flush does not select the
                 // partition again. The index comes first and fails, then begin is written and
                 // recorded.
                 Set(DAP_ID, 0);
             },
         .again = {{DAP_BEGIN, 3}},
         .error = DA_ERROR_NO_PARTITION},
    };
    const std::uint32_t home = Partition(8, 2);
    for (const auto& c : cases) {
        // Flushing comes before the discard, since the flush may itself record writes, which the
        // discard then drops. The discard turns tmp on again, so it has to be set to 0 after that.
        Set(DAP_FLUSH_RESIZES, 0);  // no memo left from the case before
        DaDiscard();
        Set(DAP_TMP, 0);
        Set(DAP_ID, home);
        c.before();
        // Taken after the case's own writes, so everything from this index on comes from the
        // flush.
        const std::size_t before = diskkit::History().Length();
        Set(DAP_FLUSH_RESIZES, 0);
        EXPECT_EQ(Error(), c.error) << c.name;
        std::vector<write> again;
        const auto records = diskkit::History().Applied();
        for (std::size_t i = before; i < records.size(); ++i)
            again.emplace_back(records[i].property, records[i].value);
        EXPECT_EQ(again, c.again) << c.name;
    }
}

TEST_F(RecordingTest, ANameBufferGoesToTheHistoryOrIsFreedAtOnce) {
    // Recorded: the record owns the buffer. Dropped (tmp, check mode): freed.
    // The address sanitizer reports a leak or a double free otherwise.
    Set(DAP_FILE_DELETE, Name(u"/a"));
    Set(DAP_FILE_RENAME, Name(u"/a~1"));
    Set(DAP_TMP, 1);
    // Dropped because tmp is set, so no record takes this buffer over. The next name is dropped
    // with check mode on as well.
    Set(DAP_FILE_DELETE, Name(u"/b"));
    Set(DAP_CONSISTENCY, 1);
    Set(DAP_FILE_RENAME, Name(u"/c"));
    Set(DAP_CONSISTENCY, 0);
    // tmp is still 1, so this write adds no record and the count stays at two.
    Set(DAP_FILE_START, 0);

    const auto records = diskkit::History().Applied();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::u16string(records[1].text.get()), u"/a~1");
    // The value is the address of the very buffer the record owns, so it stays valid only as long
    // as that text does.
    EXPECT_EQ(records[1].value, reinterpret_cast<std::uintptr_t>(records[1].text.get()));
    diskkit::History().Clear();
}

}  // namespace
