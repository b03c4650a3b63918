// The options of a restore or copy (the unsigned flags that the restorer, the
// tree copy and their callers pass around) and what they mean to the file
// layer's per-file restore.
#pragma once

#include "file/file_backup.h"

namespace Archive {

// Restore options (the unsigned flags of a restore or copy).
enum RestoreFlags : unsigned {
    RESTORE_TO_ORIGIN = 0x01,        // the items go back where they came from
    RESTORE_NO_SECURITY = 0x02,      // do not restore owners and security
    RESTORE_NO_TIMES = 0x04,         // do not restore times
    RESTORE_KEEP_NOT_OLDER = 0x08,   // keep an existing item that is not older
    RESTORE_NEVER_OVERWRITE = 0x10,  // keep every existing item
};

// The per-file restore's parameters for the restore flags: 0x02 gives its
// NO_SECURITY, 0x04 its NO_TIMES; the other flags are the walk's business.
restore_file_params RestoreParams(file_backup_reader* reader, backup_callback* callback,
                                  unsigned flags,
                                  file_durability durability = file_durability::flush_each_file);

}  // namespace Archive
