// The property interface's own state and the steps every property call
// shares. Internal to da_api/: callers use da_property.h.
//
// Everything here except the per-thread parts (ThreadError, the cancel flag)
// is process-wide and used only with the engine-wide property lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "da_api/da_property.h"
#include "platform/diskkit/kit_model.h"

namespace DaApi {

// Which replay of the kit's history is running.
enum class replay_kind { none, commit, count };

struct stack_record {
    std::uint32_t property = 0;  // stack_mark for a mark
    da_value value = 0;
};

// One deferred file operation, made while a replay goes through the history:
// the file named by rename_name takes the name delete_name, both relative to
// the root of the partition `volume`.
struct file_op_item {
    std::uint32_t volume = 0;
    std::u16string delete_name;
    std::u16string rename_name;  // empty until a file_rename names it
};

// The partition operation being described (create, copy, delete, ...): the
// property that described it, the partition it works on and its parameters.
struct described_operation {
    std::uint32_t kind = 0;  // 0: none is described
    std::uint32_t partition = 0;
    std::map<std::uint32_t, da_value> parameters;
};

// Which kind of object of the disk model a stored attribute belongs to.
enum class object_kind : std::uint8_t { computer, disk, partition };

struct property_context {
    // The selection. A partition lies on the current disk, a disk on the
    // current computer; 0 is none.
    std::uint32_t computer = 0;
    std::uint32_t disk = 0;
    std::uint32_t partition = 0;
    std::uint32_t point = diskkit::kNoPoint;

    bool check_mode = false;
    bool tmp = true;
    bool operation_mode = false;
    bool original = false;
    bool easy_vol_show = false;
    replay_kind replay = replay_kind::none;

    std::vector<stack_record> stack;
    // Stored settings without an effect of their own in the stand-in (the
    // sort order, traces, relocking, the kit backup's values), by property.
    std::map<std::uint32_t, da_value> settings;
    // Attributes written to computers, disks and partitions, which the
    // stand-in keeps and reads back: by kind, object id and property.
    std::map<std::tuple<object_kind, std::uint32_t, std::uint32_t>, da_value> attributes;

    described_operation operation;
    // While set (`store_resizes`), writes of the partition-operation
    // parameters are noted here too; `flush_resizes` writes them again.
    bool store_resizes = false;
    std::map<std::uint32_t, da_value> resize_memo;
    // The kit's count of refresh preventions; notifications are allowed while
    // it is not negative.
    std::int64_t refresh_prevent = 0;

    std::vector<file_op_item> file_ops;
};

// The process-wide context; hold the property lock.
property_context& Context();

// The error of the calling thread's last property call.
std::uint32_t ThreadError();
void SetThreadError(std::uint32_t code);
// The calling thread's cancel flag (its binding's, or its own).
bool CancelRaised();
void SetCancel(bool raised);
// The calling thread's cancel flag (its operation's when one is bound).
DaProcessor::CancelFlag& CallerCancelFlag();

// The property algorithms, for callers that hold the property lock already.
da_value GetLocked(std::uint32_t property);
da_value SetLocked(std::uint32_t property, da_value value);

// Selecting. Each keeps the selection consistent: selecting a partition
// selects its disk and computer, selecting a disk its computer, and another
// computer drops the disk, partition and point in time.
void SelectComputer(std::uint32_t computer);
void SelectDisk(std::uint32_t disk);
void SelectPartition(std::uint32_t partition);

// The start value of `tmp`, from the stored start-up flags.
bool TmpStartValue();
// Resets the context as start-up, a discard and a commit do: the local
// computer becomes current; disk, partition, point in time, the calling
// thread's error, check mode, operation mode, the partition operation being
// described and the deferred file operations are cleared; `tmp` goes back to
// its start value and `easy_vol_show` follows the start-up flags.
void ResetContext();

// The current objects that the families need: each answers none, and sets
// the family's error (computer 19, disk 3, partition 7), when it is missing.
std::optional<diskkit::computer_info> NeedComputer();
std::optional<diskkit::disk_info> NeedDisk();
std::optional<diskkit::partition_info> NeedPartition();

// A boolean as the property interface answers it.
inline da_value Flag(bool value) noexcept {
    return value ? 1 : 0;
}

}  // namespace DaApi
