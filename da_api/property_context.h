// The property interface's own state and the steps every property call
// shares. Internal to da_api/: callers use da_property.h.
//
// Everything here except the per-thread parts (ThreadError, the cancel flag)
// is process-wide and used only with the engine-wide property lock held.
#pragma once

#include <cstdint>
#include <map>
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
    // sort order, traces, relocking), by property.
    std::map<std::uint32_t, da_value> settings;
};

// The process-wide context; hold the property lock.
property_context& Context();

// The error of the calling thread's last property call.
std::uint32_t ThreadError();
void SetThreadError(std::uint32_t code);
// The calling thread's cancel flag (its binding's, or its own).
bool CancelRaised();
void SetCancel(bool raised);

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
// thread's error, check mode and operation mode are cleared; `tmp` goes back
// to its start value and `easy_vol_show` follows the start-up flags.
void ResetContext();

}  // namespace DaApi
