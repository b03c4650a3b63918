#include "resizer/kit/kit_hooks.h"

#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/kit/fs_processors.h"

namespace resizer::kit {

void RegisterDiskKit() {
    DiskKitHooks hooks;
    hooks.checkPartitionImage = &CheckPartitionImage;
    hooks.resizeFromImage = &ResizeFromImage;
    hooks.fixAfterRestore = &FixAfterRestore;
    SetDiskKitHooks(hooks);
}

}  // namespace resizer::kit
