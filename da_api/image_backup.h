// The kit's image backup as the backup properties drive it: `backup_disk`
// and `backup_part` mark the holder made current last on the writing thread,
// `backup_prelock` hands the builder over early, `backup_commit` images the
// marked holders with the builder and closes it, `backup_discard` forgets the
// marks. The code that owns the holders and the builder registers these
// hooks; without them the properties only keep their values.
//
// Why a registry: the partition-image layer sits above this interface and
// fills it, as it fills the archive-computer loader (computer_loaders.h).
//
// Contract: the hooks keep their state per thread (an operation prepares and
// commits on one thread), so two requests' backups never mix their marks.
// The commit takes the builder over whatever happens, runs without the
// engine-wide lock (a whole imaging must not hold every other request's
// property calls), polls `cancel`, the writing thread's flag, and answers
// the outcome's code, which becomes the writer's `error`. A replay of the
// kit's history calls none of them.
#pragma once

#include <cstdint>

#include "processor/process/callback_types.h"

namespace DaProcessor {

class CancelFlag;

struct ImageBackupHooks {
    // Forgets this thread's marks and kept builder.
    void (*discard)() = nullptr;
    // Marks (value 1) or leaves out (any other value) the holder made current
    // last on this thread, as a disk or a partition; false when no holder of
    // the hooks' own is current, so the write goes to the model's object.
    bool (*mark)(bool disk, da_value value) = nullptr;
    // Keeps the builder for the commit (not owned).
    void (*prelock)(da_value builder) = nullptr;
    // Images the marked holders with the builder (0: the kept one), closes
    // and releases it; the outcome's code.
    std::uint32_t (*commit)(da_value builder, CancelFlag& cancel) = nullptr;
};

// Installs the hooks for the whole process (null members: none).
void SetImageBackupHooks(const ImageBackupHooks& hooks);

}  // namespace DaProcessor
