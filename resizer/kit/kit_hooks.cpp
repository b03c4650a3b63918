#include "resizer/kit/kit_hooks.h"

#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/kit/fs_processors.h"
#include "resizer/kit/image_source.h"

namespace resizer::kit {

void RegisterDiskKit() {
    DiskKitHooks hooks;
    hooks.checkPartitionImage = &CheckPartitionImage;
    hooks.resizeFromImage = &ResizeFromImage;
    hooks.fixAfterRestore = &FixAfterRestore;
    // The builder's: metadata size 0 and no incremental hashes (no block is
    // reported unchanged; chunk hashes still drop unchanged chunks).
    hooks.getBitmap = &GetExtBitmap;
    SetDiskKitHooks(hooks);
}

}  // namespace resizer::kit
