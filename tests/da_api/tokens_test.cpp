/*
 * Pins the token tables, which map names to numbers and back, to fixed values. Property numbers
 * are passed by callers as plain integers, so a row that is moved or renumbered would silently
 * change what they ask for. The tests check a cited subset in both directions and against the
 * constants, then the whole property table for duplicates and gaps, and last what a look-up
 * answers when several rows match or none does.
 */
#include "da_api/da_tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "da_api/da_property.h"

namespace {

TEST(TokenTest, EveryPropertyNumberThatCallersUseIsTheTablesAndTheConstants) {
    // The numbers that callers outside this library pass, and those the
    // engine's own code relies on.
    const struct {
        const char* name;
        std::uint64_t number;
        da_property constant;
    } cited[] = {
        {"archive_pit_next", 4, DAP_ARCHIVE_PIT_NEXT},
        {"computer_archive", 6, DAP_COMPUTER_ARCHIVE},
        {"computer_local", 7, DAP_COMPUTER_LOCAL},
        {"file_start", 15, DAP_FILE_START},
        {"flush", 16, DAP_FLUSH},
        {"open_local", 20, DAP_OPEN_LOCAL},
        {"backup_discard", 24, DAP_BACKUP_DISCARD},
        {"backup_fast_check", 25, DAP_BACKUP_FAST_CHECK},
        {"check", 26, DAP_CHECK},
        {"close_computer", 27, DAP_CLOSE_COMPUTER},
        {"push_sort", 34, DAP_PUSH_SORT},
        {"archive_pit_cur", 38, DAP_ARCHIVE_PIT_CUR},
        {"archive_pit_uuid", 39, DAP_ARCHIVE_PIT_UUID},
        {"computer", 41, DAP_COMPUTER},
        {"cur_disk", 48, DAP_CUR_DISK},
        {"easy_vol_show", 53, DAP_EASY_VOL_SHOW},
        {"file_delete", 54, DAP_FILE_DELETE},
        {"file_rename", 55, DAP_FILE_RENAME},
        {"find_dir", 56, DAP_FIND_DIR},
        {"holder", 59, DAP_HOLDER},
        {"id", 60, DAP_ID},
        {"open_archive", 69, DAP_OPEN_ARCHIVE},
        {"open_remote", 70, DAP_OPEN_REMOTE},
        {"pop", 72, DAP_POP},
        {"push", 73, DAP_PUSH},
        {"clone", 93, DAP_CLONE},
        {"undelete", 119, DAP_UNDELETE},
        {"backup_commit", 125, DAP_BACKUP_COMMIT},
        {"backup_disk", 126, DAP_BACKUP_DISK},
        {"backup_part", 129, DAP_BACKUP_PART},
        {"backup_prelock", 130, DAP_BACKUP_PRELOCK},
        {"cancel_flag", 133, DAP_CANCEL_FLAG},
        {"consistency", 135, DAP_CONSISTENCY},
        {"disk_next", 144, DAP_DISK_NEXT},
        {"error", 145, DAP_ERROR},
        {"lock_force_reboot", 147, DAP_LOCK_FORCE_REBOOT},
        {"op_mode", 152, DAP_OP_MODE},
        {"op_next", 153, DAP_OP_NEXT},
        {"original", 155, DAP_ORIGINAL},
        {"progress_check", 156, DAP_PROGRESS_CHECK},
        {"sort_disk", 163, DAP_SORT_DISK},
        {"sort_letters", 164, DAP_SORT_LETTERS},
        {"sort_numbers", 167, DAP_SORT_NUMBERS},
        {"stack_mark", 169, DAP_STACK_MARK},
        {"tmp", 172, DAP_TMP},
        {"archive_pit_desc", 181, DAP_ARCHIVE_PIT_DESC},
        {"archive_pit_time", 182, DAP_ARCHIVE_PIT_TIME},
        {"archive_pit_type", 183, DAP_ARCHIVE_PIT_TYPE},
        {"computer_error", 191, DAP_COMPUTER_ERROR},
        {"disk_bios_edd", 210, DAP_DISK_BIOS_EDD},
        {"disk_unsup", 237, DAP_DISK_UNSUP},
        {"disks", 238, DAP_DISKS},
        {"need_reboot_after", 286, DAP_NEED_REBOOT_AFTER},
        {"stack_len", 306, DAP_STACK_LEN},
        {"commit", 321, DAP_COMMIT},
    };
    const da_token* table = DaGetPropTokens();
    for (const auto& c : cited) {
        // A name missing from the property table answers 0, and no cited number is 0, so a dropped
        // row fails here too.
        EXPECT_EQ(DaGetTokenValue(table, c.name), c.number) << c.name;
        EXPECT_EQ(static_cast<std::uint64_t>(c.constant), c.number) << c.name;
        // The way back works for each row because the property table gives a number to one name
        // only; in a table with aliases it could answer another name.
        EXPECT_STREQ(DaGetTokenText(table, c.number), c.name);
    }
}

TEST(TokenTest, ThePropertyTableNamesEachNumberOnceAndLeavesTheGapsOut) {
    // These 20 gaps and the 302 named rows together make 322 numbers, which is 0 to 321, the
    // number of commit. A new property that takes one of the gaps has to leave this set, and the
    // row counts below go up with it.
    const std::set<std::uint64_t> unnamed{1,   22,  35,  36,  37,  90,  92,  120, 121, 122,
                                          134, 176, 177, 178, 216, 309, 313, 317, 319, 320};
    std::set<std::uint64_t> numbers;
    std::set<std::string> names;
    int rows = 0;
    // The table ends at a row with a null name. That row's value is not collected, as it is the
    // answer for unknown names and not a property.
    for (const da_token* row = DaGetPropTokens(); row->name != nullptr; ++row, ++rows) {
        numbers.insert(row->value);
        names.insert(row->name);
    }
    EXPECT_EQ(rows, 302);
    // A set drops duplicates, so a number or name used twice would leave its set smaller than the
    // 302 rows.
    EXPECT_EQ(numbers.size(), 302u);
    EXPECT_EQ(names.size(), 302u);
    // Both counts are 0 or 1, so unequal means that a number is either named or listed as a gap,
    // never both and never neither. For example, 134 gives 0 and 1, while 321 gives 1 and 0.
    for (std::uint64_t n = 0; n <= kDaPropertyLast; ++n)
        EXPECT_NE(numbers.count(n), unnamed.count(n)) << n;
}

TEST(TokenTest, LookUpsAnswerTheFirstRowOrTheEndRowsValue) {
    EXPECT_STREQ(DaGetTokenText(DaGetFsTokens(), 9), "fat16");
    // Number 9 has two names, fat16 and fat. Both lead to 9, but the way back answers fat16, the
    // first row, so the order of such rows matters.
    EXPECT_EQ(DaGetTokenValue(DaGetFsTokens(), "fat"), 9u);
    EXPECT_EQ(DaGetTokenValue(DaGetFsTokens(), "ext3"), 4u);
    EXPECT_EQ(DaGetTokenText(DaGetFsTokens(), 12), nullptr);
    // The answer for an unknown name belongs to the table: all bits set here, 0 for properties. As
    // 0 is also a named property number, the value alone does not tell a miss from a hit there.
    EXPECT_EQ(DaGetTokenValue(DaGetFsTokens(), "btrfs"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(DaGetTokenValue(DaGetPropTokens(), "no_such_property"), 0u);
    EXPECT_EQ(DaGetTokenValue(DaGetPropTokens(), "ID"), 0u);  // byte for byte
    EXPECT_EQ(DaGetTokenText(DaGetPropTokens(), 134), nullptr);
}

}  // namespace
