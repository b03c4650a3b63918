// Every property of the interface in the direction its family gives it, and
// the family's error when the object it needs is missing, over a machine of
// one disk with one partition.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "da_api/da_tokens.h"
#include "da_api/kit_control.h"
#include "tests/support/da_machine.h"

namespace {

// One line in the format of Linux mountinfo: device 8:1 is mounted on / as ext4 from /dev/sda1.
// Fresh looks the partition up by the same 8 and 1, so the two must change together.
constexpr const char* kOneDisk = "20 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
// Zero cannot mean "not checked", because it is a real expectation: computer and is_context read
// without an error even when their object is missing.
constexpr std::uint32_t kUnchecked = 0xFFFFFFFF;

// What is taken away before the family's error is looked for.
enum class needs { nothing, computer, disk, partition, operation, pending_entry };

// One expectation shared by a group of properties. The two directions have separate errors because
// they can differ for the same missing object: without a computer, disk_num gives 3 when read and
// 19 when written.
struct family_row {
    // Adjacent string literals join without a gap, so a line that continues on the next one has to
    // end in a blank. Without it two names run together, and the test reports both as being in no
    // family.
    const char* names;  // separated by blanks
    // False means that the access must fail with DA_ERROR_NOT_PROPERTY even when the needed
    // objects are all there.
    bool read;
    bool write;
    // Chooses what TakeAway removes before the two errors below are looked for; with nothing, they
    // are not looked at.
    needs object = needs::nothing;
    std::uint32_t read_error = kUnchecked;  // without the object
    std::uint32_t write_error = kUnchecked;
};

// Each property token except "unknown" needs a place in exactly one row, so a new property has to
// be entered here too. An error left out leaves that direction untested without the object.
// Writing id is such a case: it is how a partition gets selected in the first place, so it has to
// work while none is.
constexpr family_row kFamilies[] = {
    // Interface control, the stack, sorting, pending-operation settings, the
    // kit backup: no object.
    {.names = "error cancel_flag consistency tmp trace_disk trace_sector no_relock refresh_allow "
              "refresh_prevent easy_vol_show op_mode op_part op_merge original backup_close "
              "backup_op_mode backup_params backup_speed backup_vss sort_advanced sort_computer "
              "sort_descending sort_disk sort_letters sort_method sort_number sort_numbers "
              "sort_skipfree",
     .read = true,
     .write = true},
    {.names = "deact_part history_len fs_len stack_len op_len need_reboot_before sort_size "
              "resizer_error resizer_error_text",
     .read = true,
     .write = false},
    {.names = "progress_check store_resizes flush_resizes op_mark push pop stack_mark push_sort "
              "op_next backup_commit backup_discard backup_fast_check backup_prelock file_start "
              "file_delete file_rename flush lock_force_reboot clear_flags open_local open_archive "
              "open_remote vol_unsup_ps find_dir",
     .read = false,
     .write = true},
    {.names = "commit", .read = false, .write = false},

    // Computers: 19 without one.
    {.names = "computer", .read = true, .write = true, .object = needs::computer, .read_error = 0},
    {.names = "computer_local computer_archive computer_remote strid_computer strid",
     .read = true,
     .write = true,
     .object = needs::computer,
     .read_error = 19},
    {.names = "system_restore",
     .read = true,
     .write = true,
     .object = needs::computer,
     .read_error = 19,
     .write_error = 19},
    {.names = "computer_error disks free_letters can_set_letter need_reboot_after",
     .read = true,
     .write = false,
     .object = needs::computer,
     .read_error = 19},
    {.names = "close_computer sync_disks disk_next next_full next_sort",
     .read = false,
     .write = true,
     .object = needs::computer,
     .write_error = 19},
    {.names = "easy_vol_disk", .read = true, .write = true, .object = needs::disk, .read_error = 3},
    {.names = "disk_num disk_bios_num disk_frzdrv_num",
     .read = true,
     .write = true,
     .object = needs::computer,
     .read_error = 3,
     .write_error = 19},

    // Points in time of an image archive: 19 without an archive computer.
    {.names = "archive_pit_cur archive_pit_uuid",
     .read = true,
     .write = true,
     .object = needs::computer,
     .read_error = 19,
     .write_error = 19},
    {.names = "archive_pit_desc archive_pit_time archive_pit_type archive_index",
     .read = true,
     .write = false,
     .object = needs::computer,
     .read_error = 19},
    {.names = "archive_pit_next archive_check archive_check_now archive_speed",
     .read = false,
     .write = true,
     .object = needs::computer,
     .write_error = 19},

    // Disks: 3 without one.
    {.names = "cur_disk strid_disk",
     .read = true,
     .write = true,
     .object = needs::disk,
     .read_error = 3},
    {.names = "disk_check disk_data lba_flag backup_disk disk_bios_num_emu "
              "disk_bios_num_emu_active disk_has_bios_num_emu disk_lock disk_migrated "
              "lock_part_struc disk_bios_edd disk_bios_ext disk_bios_hdd disk_controller_desc "
              "disk_counter_read disk_counter_write disk_flag disk_has_bios_num disk_hw_serial "
              "disk_iface_type disk_iface_host disk_iface_bus disk_iface_target disk_is_bios_ext "
              "disk_is_copied disk_is_mbr_ext disk_is_present disk_is_read_write disk_model "
              "disk_msdos_size1 disk_nt_serial disk_nt_size1 disk_object disk_size1 disk_speed "
              "disk_sysname disk_unsup linux_ide max_cyl max_cyl_pts max_head max_sect "
              "sector_size",
     .read = true,
     .write = true,
     .object = needs::disk,
     .read_error = 3,
     .write_error = 3},
    {.names = "disk_lock_skip find_interior next_disk next_iter clear_disk copy_disk "
              "copy_geometry copy_mbr copy_mbr_lite",
     .read = false,
     .write = true,
     .object = needs::disk,
     .write_error = 3},
    {.names = "current", .read = true, .write = true, .object = needs::partition, .read_error = 7},

    // Partitions: 7 without one.
    {.names = "id holder strid_partition discard_redo",
     .read = true,
     .write = true,
     .object = needs::partition,
     .read_error = 7},
    {.names = "active flag hidden label letter type user_data vol_system_restore index "
              "backup_part restored mount_letter lock",
     .read = true,
     .write = true,
     .object = needs::partition,
     .read_error = 7,
     .write_error = 7},
    {.names = "path adv_boot blocks blocks_bad blocks_free blocks_free_dyn can_mount devs_blk "
              "devs_char dirs ext_part_start fat fat_type fifos files fs_error fs_error_text "
              "fs_size fs_warnings inode inodes inodes_free is_creatable is_creatable_log "
              "is_creatable_pri is_free is_free_known is_fs_archive is_mbr is_partition is_table "
              "is_type_present is_volume journal ldm_vol_guid letter_flags links_hard links_sym "
              "number opt_ext2_large_file opt_ext2_ext_attr opt_ext2_meta_bg "
              "opt_ext2_resize_inode os_unlocked root_used safe_shrink_size sernum sockets "
              "struct_errs unusable_fs useful vol_devname vol_flags vol_location_cnt "
              "vol_locations vol_sysname vol_write_counter",
     .read = true,
     .write = false,
     .object = needs::partition,
     .read_error = 7},
    {.names = "check fast_check flush_cache sup_index context context_none copy copy_create "
              "create delete wipe merge_init merge_set_path merge_start split_add_path "
              "split_del_path split_init split_start",
     .read = false,
     .write = true,
     .object = needs::partition,
     .write_error = 7},

    // The partition operation being described: reads 1 without one, and
    // describing one needs a partition.
    {.names = "clone format disk target begin bigend block block128 boot fats fs inode_bytes "
              "merge merge_copy merge_dir nofit opt_fat12 opt_ext2_sparse_super "
              "opt_ext2_filetype opt_ext2_dir_prealloc opt_ext2_dir_index opt_reiserfs_3_5 "
              "opt_xfs_4 primary root_entries size undelete merge_params split_params "
              "split_percent",
     .read = true,
     .write = true,
     .object = needs::operation,
     .read_error = 1,
     .write_error = 7},
    {.names = "desired_begin desired_block desired_fats desired_fs desired_inode "
              "desired_opt_fat12 desired_opt_ext2_sparse_super desired_opt_ext2_filetype "
              "desired_opt_ext2_dir_prealloc desired_opt_ext2_dir_index desired_opt_reiserfs_3_5 "
              "desired_opt_xfs_4 desired_root desired_size context_op free free_begin free_dyn "
              "free_size full_begin full_size is_context_filled is_primary_locked maximum minimum "
              "can_create",
     .read = true,
     .write = false,
     .object = needs::operation,
     .read_error = 1},
    {.names = "is_context",
     .read = true,
     .write = false,
     .object = needs::operation,
     .read_error = 0},

    // Pending operations: 7 without a current entry.
    {.names = "op_code op_duration parameter",
     .read = true,
     .write = false,
     .object = needs::pending_entry,
     .read_error = 7},
    {.names = "user_property",
     .read = true,
     .write = true,
     .object = needs::pending_entry,
     .read_error = 7,
     .write_error = 7},
};

// Works on a described machine instead of the real one, so the ids and errors do not depend on the
// disks of the host.
class FamilyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before DaStartup so that the engine starts with the one disk already in the model.
        diskkit::Model().SetMountTableText(kOneDisk);
        DaStartup(test::kPluginFlags);
    }
    void TearDown() override {
        DaCleanup();
        // The model is shared beyond this fixture, so the table text is replaced again once the
        // engine is down.
        diskkit::Model().SetMountTableText("");
    }

    // The machine's one disk and partition selected, nothing else going on.
    static void Fresh() {
        // Discards first and selects afterwards, so the selection made on the next line is the
        // last thing done before a property is tried.
        DaDiscard();
        DaSetProperty(DAP_ID, diskkit::Model().PartitionOfDevice(8, 1));
    }

    // Objects are taken away by writing 0 to the property that selects them. It builds on the
    // state Fresh leaves, so Fresh has to run just before it.
    static void TakeAway(needs object) {
        switch (object) {
            case needs::computer:
                DaSetProperty(DAP_COMPUTER, 0);
                break;
            case needs::disk:
                DaSetProperty(DAP_CUR_DISK, 0);
                break;
            case needs::partition:
            // An operation is described for the selected partition, so dropping the partition
            // removes both. The families still differ: reading size then gives 1, while writing it
            // gives 7, the error for a missing partition.
            case needs::operation:
                DaSetProperty(DAP_ID, 0);
                break;
            case needs::nothing:
            // Nothing to remove here: after Fresh there is no current pending entry, so op_code
            // already reads with error 7.
            case needs::pending_entry:
                break;
        }
    }
};

// Walks the engine's own token list and looks each name up in the table, so a property that was
// added without a family shows up as a failure. The accesses are tried first with the objects in
// place and then, where the row names an error, without them.
TEST_F(FamilyTest, EveryPropertyWorksInItsDirectionAndNeedsItsObject) {
    // The values point into kFamilies, which lives as long as the program, so they stay valid
    // during the walk.
    std::map<std::string, const family_row*> rows;
    for (const family_row& row : kFamilies) {
        std::istringstream names(row.names);
        for (std::string name; names >> name;) {
            // emplace keeps the first row and refuses the second, so a name listed twice is
            // reported instead of quietly changing its family.
            if (!rows.emplace(name, &row).second)
                ADD_FAILURE() << name << " is in two families";
        }
    }
    // The token list has no length; an entry with a null name ends it.
    for (const da_token* token = DaGetPropTokens(); token->name != nullptr; ++token) {
        const std::string name = token->name;
        if (name == "unknown")
            continue;
        const auto found = rows.find(name);
        if (found == rows.end()) {
            ADD_FAILURE() << name << " is in no family";
            // Reports and goes on, so a single run names all the properties that lack a family.
            continue;
        }
        const family_row& row = *found->second;
        const auto property = static_cast<da_property>(token->value);
        // The expectations below do not mention the property, so this adds its name to their
        // failure messages.
        SCOPED_TRACE(name);

        // Set up again for each property, since the ones tried before may have moved the
        // selection.
        Fresh();
        (void)DaGetProperty(property);
        // Other errors are accepted here; what counts is whether the property may be read at all.
        // For flush the error must be DA_ERROR_NOT_PROPERTY, for disks it must not be.
        EXPECT_EQ(DaGetProperty(DAP_ERROR) == DA_ERROR_NOT_PROPERTY, !row.read);
        // With the objects in place, a write is tried here only where it must be refused.
        // Permitted writes can start real work, so they wait until the object is gone.
        if (!row.write) {
            EXPECT_EQ(DaSetProperty(property, 0), 0u);
            EXPECT_EQ(DaGetProperty(DAP_ERROR), DA_ERROR_NOT_PROPERTY);
        }

        // This also keeps properties such as file_delete from being written at all; its value is
        // the address of a buffer, and a plain number would not do.
        if (row.object == needs::nothing)
            continue;
        if (row.read && row.read_error != kUnchecked) {
            // The accesses above may have changed the selection, so the state is built again
            // before the object is removed.
            Fresh();
            TakeAway(row.object);
            // The value is stored before DAP_ERROR is asked for, because that question is itself a
            // property read. For strid without a computer the pair is value 0 and error 19.
            const da_value value = DaGetProperty(property);
            EXPECT_EQ(DaGetProperty(DAP_ERROR), row.read_error);
            // A failed read gives 0, but archive_pit_cur is left out of that check, and so are the
            // rows whose expected error is 0, where the read did not fail.
            if (property != DAP_ARCHIVE_PIT_CUR && row.read_error != 0) {
                EXPECT_EQ(value, 0u);
            }
        }
        if (row.write && row.write_error != kUnchecked) {
            // Needed even right after the read check, so that the write starts from the same state
            // whether or not a read came first.
            Fresh();
            TakeAway(row.object);
            DaSetProperty(property, 1);
            EXPECT_EQ(DaGetProperty(DAP_ERROR), row.write_error);
        }
    }
}

}  // namespace
