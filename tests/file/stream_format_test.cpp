// The per-file stream format on both sides: items that no local tree can make
// on demand (given unix flags, times of 0, FIFOs, sockets, block devices,
// links without a target) written by BackupFile byte for byte, then read back
// by RestoreFile and by the stored-item view; and the restore through a
// temporary name over an item that is in the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>

#include "file/backup_file.h"
#include "file/identifier.h"
#include "file/restore_file.h"
#include "file/stored_item.h"
#include "scripted_dir.h"
#include "stream_support.h"

namespace file_test {
namespace {

using chunk_list = std::vector<std::pair<char, std::string>>;
using lines = std::vector<std::string>;

// One row drives three checks: the item is backed up and compared with chunks, chunks is restored
// and compared with restored, and chunks is read by the stored-item view and compared with the
// item again. A change to a row's chunks therefore has to fit all three.
struct format_case {
    const char* name;
    scripted_item item;
    // The stream BackupFile writes, as hexadecimal bytes.
    chunk_list chunks;
    // What RestoreFile of that stream does to a folder.
    lines restored;
};

// Test names, not bytes, in the listing.
void PrintTo(const format_case& test, std::ostream* out) {
    *out << test.name;
}

class StreamFormatTest : public ::testing::TestWithParam<format_case> {};

TEST_P(StreamFormatTest, WrittenAndReadBack) {
    const format_case& test = GetParam();

    scripted_dir source(test.item);
    // scripted_dir ignores the identifier it is asked for, so this name does not select anything.
    the_identifier item(u"item", nullptr, 0);
    recording_writer writer;
    backup_file_params backup;
    backup.writer = &writer;
    ASSERT_EQ(BackupFile(&source, &item, backup).Code(), 0u);
    // Must stop the test on a difference, since the loop below uses one index for both lists.
    ASSERT_EQ(writer.chunks.size(), test.chunks.size());
    for (std::size_t i = 0; i < test.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writer.chunks[i].kind, test.chunks[i].first);
        // Hex drops the spaces and bars, so the grouping in the table has no effect on the
        // comparison.
        EXPECT_EQ(writer.chunks[i].bytes, Hex(test.chunks[i].second));
    }

    // A separate folder, so its log holds nothing but the restore. Its default item does not
    // matter there, as lookups by name find nothing.
    scripted_dir target;
    // Made from the table and not from what the writer recorded, so the restore is tested on the
    // expected bytes even when the backup wrote others.
    auto stream = HexStream(test.chunks);
    restore_file_params restore;
    restore.reader = stream.get();
    EXPECT_EQ(RestoreFile(&target, u"item", restore).Code(), 0u);
    // Compares the order as well as the lines. The owner comes before the permissions because a
    // change of owner can clear the set-user-ID and set-group-ID bits on Unix.
    EXPECT_EQ(target.log, test.restored);

    // The reader is a temporary that is gone after this statement, so stored has to hold its own
    // values.
    const auto stored = FillRestoreFileAttributes(HexStream(test.chunks).get());
    EXPECT_EQ(stored->owner_id, test.item.owner);
    EXPECT_EQ(stored->group_id, test.item.group);
    EXPECT_EQ(stored->unix_mode, test.item.mode);
    EXPECT_EQ(stored->device_major, test.item.major);
    EXPECT_EQ(stored->device_minor, test.item.minor);
    // The view shows the creation time: 2000 in the first row, not the modification time of 1000.
    // It is 0 where the stream has no kind 5.
    EXPECT_EQ(stored->time, test.item.creation);
    // A missing target and an empty one are the same in the stream, so both come back as an empty
    // string.
    EXPECT_EQ(stored->link_target, test.item.link_target != nullptr ? test.item.link_target : u"");
}

// Modes are octal in the items and little-endian in the bytes: 010644 is 0x11a4, written a4110000.
// Each record's size counts its own four bytes: 20 for five fields, 28 with major and minor, 24
// for an empty link (20, a 2-byte length and a 2-byte zero unit). Flags follow as a second record
// of 8 bytes, written for a value of 0 too, but not when the item has none. The DOS attributes,
// unknown in these items, are stored as 0. Device nodes are created with mode 0600 and get their
// real mode after the owner.
INSTANTIATE_TEST_SUITE_P(
    Items, StreamFormatTest,
    ::testing::Values(
        format_case{
            .name = "FifoWithUnixFlagsAndNoAccessTime",
            .item = scripted_item(FILE_TYPE_FIFO)
                        .Owner(10, 20)
                        .Mode(010644)
                        .Flags(0x20)
                        .Times(1000, 2000, 0),
            .chunks = {{1, "00000000"},
                       // 16 bytes: no access time
                       {5, HexI64(1000) + HexI64(2000)},
                       // size 20, type 3, owner, group, mode | size 8, flags
                       {6, "14000000 03000000 0a000000 14000000 a4110000 | 08000000 20000000"}},
            .restored = {"CreateDeviceNode item type 3 mode 0600 0:0", "SetUnixOwner item 10:20",
                         "SetUnixPermissions item 010644", "SetUnixFlags item 0x20",
                         "SetDOSAttributes item 0x0",
                         // An unknown access time takes the modification time.
                         "SetTimes item 1000 2000 1000"}},
        format_case{
            .name = "SocketWithOnlyAnAccessTime",
            .item = scripted_item(FILE_TYPE_SOCKET).Owner(0, 0).Mode(0140755).Times(0, 0, 3000),
            // No kind 5 when modification and creation are both unknown.
            .chunks = {{1, "00000000"}, {6, "14000000 04000000 00000000 00000000 edc10000"}},
            .restored = {"CreateDeviceNode item type 4 mode 0600 0:0", "SetUnixOwner item 0:0",
                         "SetUnixPermissions item 0140755", "SetDOSAttributes item 0x0"}},
        format_case{
            .name = "BlockDeviceWithFlagsOfZero",
            .item = scripted_item(FILE_TYPE_BLOCK_DEVICE)
                        .Owner(0, 6)
                        .Mode(060660)
                        .Flags(0)
                        .Times(1000, 0, 3000)
                        .Device(8, 17),
            .chunks = {{1, "00000000"},
                       {5, HexI64(1000) + HexI64(0) + HexI64(3000)},
                       // size 28, type 2, owner, group, mode, major, minor | size 8, flags
                       {6,
                        "1c000000 02000000 00000000 06000000 b0610000 08000000 11000000"
                        "| 08000000 00000000"}},
            .restored = {"CreateDeviceNode item type 2 mode 0600 8:17", "SetUnixOwner item 0:6",
                         "SetUnixPermissions item 060660", "SetUnixFlags item 0x0",
                         "SetDOSAttributes item 0x0", "SetTimes item 1000 0 3000"}},
        format_case{.name = "LinkWithAnEmptyTarget",
                    .item = scripted_item(FILE_TYPE_SYMLINK).Owner(1, 1).Mode(0120777).Link(u""),
                    // size 24, type 5, owner, group, mode, n = 0, one zero unit
                    .chunks = {{1, "00000000"},
                               {6, "18000000 05000000 01000000 01000000 ffa10000 0000 0000"}},
                    .restored = {"CreateSymLink item -> \"\" type 5", "SetUnixOwner item 1:1",
                                 "SetUnixPermissions item 0120777", "SetDOSAttributes item 0x0"}},
        format_case{.name = "LinkWhoseTargetTheTreeDoesNotGive",
                    .item = scripted_item(FILE_TYPE_SYMLINK).Mode(0120777),
                    .chunks = {{1, "00000000"},
                               {6, "18000000 05000000 ffffffff ffffffff ffa10000 0000 0000"}},
                    // Owner and group not given are passed on for the tree to keep.
                    .restored = {"CreateSymLink item -> \"\" type 5",
                                 "SetUnixOwner item 4294967295:4294967295",
                                 "SetUnixPermissions item 0120777", "SetDOSAttributes item 0x0"}}),
    [](const ::testing::TestParamInfo<format_case>& info) { return info.param.name; });

// A FIFO with its mode, and nothing else: the item restored under the
// temporary name.
const chunk_list kFifo = {{6, "14000000 03000000 00000000 00000000 a4110000"}};

struct via_temp_case {
    const char* name;
    // Used up one per rename, in the order the restore makes them; renames beyond the list
    // succeed.
    std::deque<unsigned> rename_answers;
    unsigned pend_rename_answer;
    // The code RestoreFile must return.
    unsigned expected;
    // Whether the restore must report that the item gets its real name only later.
    bool pending;
    // The log from the first rename on.
    lines renames;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// via_temp_case.
void PrintTo(const via_temp_case& test, std::ostream* out) {
    *out << test.name;
}

class ViaTemporaryNameTest : public ::testing::TestWithParam<via_temp_case> {};

TEST_P(ViaTemporaryNameTest, MovesTheItemInPlace) {
    const via_temp_case& test = GetParam();
    scripted_dir dir;
    // Both scripts must be in place before RestoreFile runs, because the folder answers from them
    // during the call.
    dir.rename_answers = test.rename_answers;
    dir.pend_rename_answer = test.pend_rename_answer;
    auto stream = HexStream(kFifo);
    restore_file_params params;
    params.reader = stream.get();
    bool pending = false;

    // With the two extra arguments the item is created under a temporary name first; the
    // three-argument call in the test above creates it as "item" directly.
    EXPECT_EQ(RestoreFile(&dir, u"item", params, true, pending).Code(), test.expected);
    EXPECT_EQ(pending, test.pending);
    // Guards front(), which is undefined on an empty vector.
    ASSERT_FALSE(dir.log.empty());
    // The new item's name is the first temporary one the folder sees, hence T1. A FIFO has no
    // device numbers, so they are 0:0.
    EXPECT_EQ(dir.log.front(), "CreateDeviceNode T1 type 3 mode 0600 0:0");
    // Skips the lines that create the item and set its owner and mode. The match must be at the
    // start of the line, which also keeps "PendRename" out. Without a rename the list would be
    // empty and differ from every row.
    const auto first_rename =
        std::find_if(dir.log.begin(), dir.log.end(),
                     [](const std::string& line) { return line.rfind("Rename ", 0) == 0; });
    EXPECT_EQ(lines(first_rename, dir.log.end()), test.renames);
}

// T1 is the new item, T2 the old one moved aside. FILE_ALREADY_EXIST on the first rename starts
// the move aside; FILE_ACCESS_DENIED there ends the restore and removes T1. If the old item cannot
// be moved, the rename is deferred and T1 has to stay; if that fails too, its error is returned,
// not the earlier one. When the second move fails, T2 goes back by a fourth rename, which succeeds
// because the three answers are used up, and the third one's error is returned. DOS attributes are
// cleared before Remove because Windows does not delete a read-only file.
INSTANTIATE_TEST_SUITE_P(
    Answers, ViaTemporaryNameTest,
    ::testing::Values(
        via_temp_case{.name = "NothingInTheWay",
                      .rename_answers = {0},
                      .pend_rename_answer = 0,
                      .expected = 0,
                      .pending = false,
                      .renames = {"Rename T1 -> item"}},
        via_temp_case{.name = "InTheWayAndMovedAside",
                      .rename_answers = {FILE_ALREADY_EXIST, 0, 0},
                      .pend_rename_answer = 0,
                      .expected = 0,
                      .pending = false,
                      .renames = {"Rename T1 -> item", "Rename item -> T2", "Rename T1 -> item",
                                  "SetDOSAttributes T2 0x0", "Remove T2"}},
        via_temp_case{
            .name = "CannotBeMovedAsideSoTheRenameIsDeferred",
            .rename_answers = {FILE_ALREADY_EXIST, FILE_ACCESS_DENIED},
            .pend_rename_answer = 0,
            .expected = 0,
            .pending = true,
            .renames = {"Rename T1 -> item", "Rename item -> T2", "PendRename T1 -> item"}},
        via_temp_case{.name = "NoDeferredRenameEither",
                      .rename_answers = {FILE_ALREADY_EXIST, FILE_ACCESS_DENIED},
                      .pend_rename_answer = FILE_UNSUPPORTED,
                      .expected = FILE_UNSUPPORTED,
                      .pending = false,
                      .renames = {"Rename T1 -> item", "Rename item -> T2", "PendRename T1 -> item",
                                  "Remove T1"}},
        via_temp_case{.name = "SecondMoveFailsAndTheOldItemGoesBack",
                      .rename_answers = {FILE_ALREADY_EXIST, 0, FILE_RENAME_ERROR},
                      .pend_rename_answer = 0,
                      .expected = FILE_RENAME_ERROR,
                      .pending = false,
                      .renames = {"Rename T1 -> item", "Rename item -> T2", "Rename T1 -> item",
                                  "Rename T2 -> item", "Remove T1"}},
        via_temp_case{.name = "FirstMoveFailsOtherwise",
                      .rename_answers = {FILE_ACCESS_DENIED},
                      .pend_rename_answer = 0,
                      .expected = FILE_ACCESS_DENIED,
                      .pending = false,
                      .renames = {"Rename T1 -> item", "Remove T1"}}),
    [](const ::testing::TestParamInfo<via_temp_case>& info) { return info.param.name; });

}  // namespace
}  // namespace file_test
