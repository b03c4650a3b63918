// Puts the disk kit's side in place for the whole process: the reader's
// file-system check, rebuild and fix-up (resizer/backup/disk_kit_hooks.h)
// become this folder's processors.
//
// Why a call: the reader sits below this folder and reaches it only through
// the hooks, and a static library's registration by a static object would be
// dropped by the linker. Whatever starts the engine calls it once (the tool
// before it opens an image archive); calling it again changes nothing.
#pragma once

namespace resizer::kit {

void RegisterDiskKit();

}  // namespace resizer::kit
