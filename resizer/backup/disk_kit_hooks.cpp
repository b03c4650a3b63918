/*
 * Forwards disk-kit requests through one process-wide table of function pointers and turns the
 * error a hook returns into an exception. Each request copies the table under the mutex and lets
 * go of it before the hook runs, so a long hook does not hold up registration and may itself call
 * back in here. A table installed meanwhile takes effect from the next request.
 */
#include "resizer/backup/disk_kit_hooks.h"

#include "common/mutex.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

Mutex& HooksLock() {
    static Mutex lock;
    return lock;
}

// The reference is unguarded: hold HooksLock() for as long as it is used.
DiskKitHooks& Hooks() {
    static DiskKitHooks hooks;
    return hooks;
}

DiskKitHooks InstalledHooks() {
    Common::Locker<Mutex> hold(HooksLock());
    return Hooks();
}

void RaiseIfFailed(const Common::Error& error) {
    if (error.Code() != 0) {
        throw error;
    }
}

}  // namespace

void SetDiskKitHooks(const DiskKitHooks& hooks) {
    Common::Locker<Mutex> hold(HooksLock());
    Hooks() = hooks;
}

void CheckPartitionImage(PartitionParameters& partition) {
    const DiskKitHooks hooks = InstalledHooks();
    if (hooks.checkPartitionImage == nullptr) {
        throw Error(ERR_UnsupportedFS);
    }
    RaiseIfFailed(hooks.checkPartitionImage(partition));
}

void ResizeFromImage(PartitionParameters& image, PartitionParameters& target,
                     const FormatParameters& format) {
    const DiskKitHooks hooks = InstalledHooks();
    if (hooks.resizeFromImage == nullptr) {
        throw Error(ERR_ResizeImpossible);
    }
    RaiseIfFailed(hooks.resizeFromImage(image, target, format));
}

void FixAfterRestore(PartitionParameters& target, const FormatParameters& format) {
    const DiskKitHooks hooks = InstalledHooks();
    if (hooks.fixAfterRestore != nullptr) {
        RaiseIfFailed(hooks.fixAfterRestore(target, format));
    }
}

void GetBitmap(PartitionParameters& partition, NumberArray& ranges, Bitmap& used, bool useBitmap) {
    // Emptied before anything can throw, so a failed call leaves no ranges from an earlier one.
    ranges.Destroy();
    const DiskKitHooks hooks = InstalledHooks();
    if (hooks.getBitmap == nullptr || partition.type == FS_NONE) {
        // A partition of type none is laid out here even when a kit is installed; the hook is not
        // asked.
        if (partition.type != FS_NONE) {
            throw Error(ERR_UnsupportedFS);
        }
        used.Init(0);
        // With no pairs ahead of it, the lone 0 reads as the block area's first sector.
        ranges.Add(0);
        return;
    }
    RaiseIfFailed(hooks.getBitmap(partition, ranges, used, useBitmap));
}

std::uint64_t MetadataSize(const PartitionParameters& partition) {
    const DiskKitHooks hooks = InstalledHooks();
    return hooks.metadataSize != nullptr ? hooks.metadataSize(partition) : 0;
}

void GetIncrementalHash(PartitionParameters& partition, const Bitmap& used, Bitmap& incremental,
                        std::string& values, Bitmap& unchanged) {
    const DiskKitHooks hooks = InstalledHooks();
    if (hooks.getIncrementalHash != nullptr) {
        RaiseIfFailed(hooks.getIncrementalHash(partition, used, incremental, values, unchanged));
    }
}

}  // namespace resizer
